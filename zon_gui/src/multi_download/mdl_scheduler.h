// The download scheduler of one multi-download window (and of the headless
// batch): it runs one child of the tool per (device, image) job on the run
// path (run/tool_run.h), at most one at a time per device and the devices in
// parallel, and collects what became of each job.
//
// Each job claims its EVK for its run; when another window (or the main
// window) holds it, the job waits for it and its bar says so: two runs never
// talk to one EVK. Cancel ends waiting jobs at once and stops running ones
// with everything they started.
//
// The scheduler touches no widget and needs no GTK: the window's timer reads
// the bar states and the results through the functions below. It lives on
// the main loop (the thread of the default GLib main context); every
// function here is for that thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download_rules.h"
#include "run/evk_claims.h"

struct MdlScheduler;

// Who follows the jobs besides the bars and results (the burn history, the
// headless batch's progress lines, the automatic mode). Every member may be
// empty. All are called on the main loop.
struct MdlObserver {
  // A job's child has started.
  std::function<void(const DlRequest &request)> job_started;
  // A percentage line of a running image job.
  std::function<void(const DlRequest &request, int percent)> progress;
  // A job ended (also one that never ran: gone, cancelled, refused); `end`
  // is its run's end (kind kNotStarted with the reason for one that had no
  // run), `result` what the results list shows.
  std::function<void(const DlRequest &request, const JobResult &result, const RunEnd &end)>
      job_ended;
  // Every job of one device in the batch has been reported (its results in
  // the order they ended).
  std::function<void(uint32_t bus, uint32_t device, const std::vector<JobResult> &results)>
      device_done;
};

// Takes a value for a serial number job: the scheduler calls it when the
// job's turn comes, and the source must call `done` exactly once, on the
// main loop, with the value (ok) or with why none could be had. A value a
// source gave is spent, whatever becomes of the job.
using SerialDone = std::function<void(bool ok, uint64_t value, const std::string &error)>;
using SerialSource = std::function<void(const DlRequest &request, SerialDone done)>;

// A new scheduler; `tool` is the tool's path, `owner` how other windows
// name it while it holds an EVK ("multi-device download 2"), `user` who
// claims the EVKs; all copied.
MdlScheduler *mdl_scheduler_start(const char *tool, const std::string &owner,
                                  ClaimUser user = ClaimUser::kMultiDownload);

// Sets who follows the jobs (replacing the last one).
void mdl_scheduler_set_observer(MdlScheduler *scheduler, MdlObserver observer);

// Sets where serial number jobs take their values; without one they end as
// errors ("no serial numbers without a burn history").
void mdl_scheduler_set_serial_source(MdlScheduler *scheduler, SerialSource source);

// Hands one Download press's requests over as one batch (a job each, in the
// given order). A request marked device_gone is reported at once as
// "Error (device gone)". Nothing happens for an empty list. Requests pushed
// while a batch runs join it. The bars of the last batch go when a new one
// starts, unless `keep_bars` (the automatic mode: every EVK keeps its last
// result on its bar).
void mdl_scheduler_push_batch(MdlScheduler *scheduler, std::vector<DlRequest> requests,
                              bool keep_bars = false);

// Forgets the bar of a device that is done (one unplugged in the automatic
// mode).
void mdl_scheduler_forget_bar(MdlScheduler *scheduler, uint32_t bus, uint32_t device);

// Cancel: waiting jobs end as "Error (cancelled)" and running children are
// stopped with their process groups. With no batch running, a batch with no
// results ends at once (its dialog says "No downloads ran.").
void mdl_scheduler_cancel(MdlScheduler *scheduler);

// Stops the batch from going further and lets what already runs finish:
// waiting jobs (and jobs whose run still waits for its EVK, and serial
// number jobs still taking their value, which stays spent) end as
// "Error (cancelled)"; children already started run to their own end.
// Requests pushed later start as usual.
void mdl_scheduler_cancel_waiting(MdlScheduler *scheduler);

// True from a push until the last job of the batch is reported.
bool mdl_scheduler_busy(const MdlScheduler *scheduler);

// When a batch has ended since the last call, moves what became of its jobs
// (in the order they ended) into *results and returns true; otherwise
// returns false.
bool mdl_scheduler_take_results(MdlScheduler *scheduler, std::vector<JobResult> *results);

// A copy of the progress bar states, one per device of the batch in the
// order its first job started or ended. The bars of a batch that ended stay
// until the next batch is pushed.
std::vector<DeviceBar> mdl_scheduler_bars(MdlScheduler *scheduler);

// The owner goes away: cancels, and frees the scheduler once its last run
// has ended (at once when none runs). The pointer must not be used after.
// Null is ignored.
void mdl_scheduler_stop(MdlScheduler *scheduler);
