// What zon-batch prints: one line per step of an EVK's burn, each line
// beginning with the EVK's name and USB place, so that the lines of EVKs
// burning side by side never mix; and the table of results at the end. No
// GTK; tests call it directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "multi_download/download_rules.h"

// The job a line speaks of: "image 1 demo_fw.bin at 0x8000" or "serial
// number" ("serial number 1000" once known).
std::string batch_job_text(const DlRequest &request, const std::string &file_shown);

// "Dev1 1:5  image 1 demo_fw.bin at 0x0: 45%".
std::string batch_progress_line(const DlRequest &request, const std::string &file_shown,
                                int percent);

// "Dev1 1:5  image 1 demo_fw.bin at 0x0: Success" or "...: Error (flash
// locked)"; a serial job names its value.
std::string batch_end_line(const DlRequest &request, const std::string &file_shown,
                           const JobResult &result);

// A line about the EVK itself rather than a job, with --auto: "Dev2 1:6
// plugged in", "Dev2 1:6  unplugged".
std::string batch_evk_line(const std::string &name, uint32_t bus, uint32_t device,
                           const std::string &what);

// The results, one row per job ordered by EVK then job, in aligned columns
// under a header: EVK, USB, CHIP, JOB, RESULT; then a summary line
// ("6 jobs on 3 EVKs: 6 Success, 0 Error").
std::string batch_results_table(const std::vector<JobResult> &results);

// The words a result's RESULT column shows: "Success", or "Error" with the
// reason in brackets when there is one.
std::string batch_result_word(const JobResult &result);
