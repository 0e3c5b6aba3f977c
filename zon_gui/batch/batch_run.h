// The burn itself, on the main loop: zon-batch's jobs for every EVK (or the
// chosen ones) from the recipe, run by the download scheduler with the EVKs
// in parallel, recorded in the burn history, followed line by line on the
// output and collected for the results table and the report. Once for the
// EVKs there at the start, or with --auto for every plug-in until
// interrupted. No GTK.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "batch_options.h"
#include "batch_report.h"
#include "file_fingerprint.h"
#include "multi_download/download_rules.h"
#include "multi_download/recipe.h"

struct BatchPlan {
  Recipe recipe;
  // One per recipe image, from the check before the batch: each job burns
  // the image only while it still has this stamp, and its record names
  // this digest.
  std::vector<FileFingerprint> images;
  std::string tool;                  // the device tool's full path
  std::vector<BatchDevice> devices;  // --device; empty: every EVK
  bool automatic = false;            // --auto
  bool unlock = false;               // --unlock
};

struct BatchOutcome {
  std::vector<JobResult> results;    // every job, in the order they ended
  std::vector<BatchReportEvk> evks;  // every EVK's burn, in the order they began
  bool interrupted = false;
};

// Runs the batch on the main loop until it is over, and returns what became
// of it. Without --auto it burns the EVKs the USB scan's first pass finds
// (the chosen ones; a chosen one that is not there ends as "device gone")
// and ends when their last job is reported; with --auto it burns each EVK
// as it appears, once per plug-in, until interrupted. Each job's progress
// (a line per tenth) and end go to `out` as lines that begin with the EVK's
// name and USB place; other messages go to standard error. Every job is
// recorded in the burn history when its writer runs (history_start), its
// serial numbers taken from it.
//
// Needs the device lists and the identity table (evklink_init,
// set_scan_vid_pid); starts the USB scan thread. Main thread only, once per
// process.
BatchOutcome batch_run(const BatchPlan &plan, FILE *out);

// SIGINT or SIGTERM, from the main loop. The first stops the batch from
// starting anything new (waiting jobs end cancelled; --auto stops taking
// new EVKs) and lets the running burns finish; the second stops those too.
// Before batch_run starts, the batch is marked so that it burns nothing.
void batch_run_interrupt();

// The exit status for an outcome: BATCH_EXIT_ALL_SUCCEEDED when there were
// jobs and every one succeeded, else BATCH_EXIT_SOME_FAILED.
int batch_exit_status(const BatchOutcome &outcome);
