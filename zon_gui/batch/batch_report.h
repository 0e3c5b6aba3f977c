// The report zon-batch writes with --report: what became of every EVK it
// burned (of every plug-in of one, with --auto), as JSON. Each EVK comes
// with its identity, and each of its jobs with the fields and values of its
// row in the burn history, under the history's column names, so that a
// report can be laid beside `zon-history --format json` and compared field
// by field. No GTK; any thread.
#pragma once

#include <string>
#include <vector>

#include "burn_record.h"

// One EVK's burn.
struct BatchReportEvk {
  std::string name;              // "Dev1", or "EVK 1:9" for one that was not there
  EvkIdentity identity;          // bus and address always; the rest as the USB scan read it
  std::vector<BurnRecord> jobs;  // in job order: the images, then the serial number
};

struct BatchReport {
  std::string recipe;      // the recipe file, as an absolute path
  std::string chip;        // the chip code burned with
  std::string station;     // the host name, as the history's rows have it
  std::string started_at;  // history_time_utc() texts
  std::string ended_at;
  bool automatic = false;            // --auto
  bool interrupted = false;          // a SIGINT or SIGTERM ended it
  int exit_status = 0;               // what zon-batch exits with
  std::vector<BatchReportEvk> evks;  // in the order their burns began
};

// True when the EVK had jobs and every one of them succeeded.
bool batch_evk_passed(const BatchReportEvk &evk);

// The report as JSON text ending in a line end, keys in this order:
//   recipe, chip, station, started_at, ended_at, auto, interrupted,
//   exit_status,
//   summary: {evks, passed, failed, jobs, success, error, cancelled},
//   evks: [{name, bus, address, vid, pid, product, serial, passed,
//           jobs: [{started_at, ended_at, chip, operation, address,
//                   image_path, image_size, image_sha256, serial_rule,
//                   serial_value, result, cause, exit_status}]}]
// Job fields are written as the history's JSON export writes them
// (integers as numbers, texts as strings); each EVK and each job is one line.
std::string batch_report_json(const BatchReport &report);

// Writes `text` to `path` through a temporary file beside it that is renamed
// over it, so that a reader never finds half a report. True when written;
// false with *error ("cannot write PATH: REASON").
bool batch_report_write(const std::string &path, const std::string &text, std::string *error);
