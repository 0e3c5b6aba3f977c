// The download scheduler of one multi-download window: a thread
// ("cmd_process") that takes the window's download requests, runs one child
// of the tool per (device, item) with at most one child per device at a time
// and the devices in parallel, and collects what became of each job. Each
// running child has a listener thread ("listen_dl") that reads its output
// for the device's progress bar, reaps it and tells the scheduler.
//
// The scheduler touches no widget: the window's timer reads the bar states
// and the results through the functions below. Every wait of its threads is
// bounded or ends with a killed child, so stopping it (window close) returns
// promptly with every child reaped, every thread joined and the device lock
// given back. No GTK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download_rules.h"

struct MdlScheduler;

// Starts a scheduler thread; `tool` is the tool's path (copied). Returns
// null when the thread cannot be created. Main thread.
MdlScheduler *mdl_scheduler_start(const char *tool);

// Hands one Download press's requests over as one batch (a job each, in the
// given order). A request marked device_gone is reported at once as
// "Error (device gone)". Nothing happens for an empty list. Main thread.
void mdl_scheduler_push_batch(MdlScheduler *scheduler, std::vector<DlRequest> requests);

// Cancel: waiting jobs end as "Error (cancelled)" and running children are
// killed. With no batch running, a batch with no results ends at once (its
// dialog says "No downloads ran."). Main thread.
void mdl_scheduler_cancel(MdlScheduler *scheduler);

// True from a push until the last job of the batch is reported. Any thread.
bool mdl_scheduler_busy(const MdlScheduler *scheduler);

// When a batch has ended since the last call, moves what became of its jobs
// (in the order they ended) into *results and returns true; otherwise
// returns false. Main thread.
bool mdl_scheduler_take_results(MdlScheduler *scheduler, std::vector<JobResult> *results);

// A copy of the progress bar states, one per device of the batch in the
// order its first job started or ended. Main thread.
std::vector<DeviceBar> mdl_scheduler_bars(MdlScheduler *scheduler);

// Forgets the bars of devices that are done. Main thread.
void mdl_scheduler_clear_done_bars(MdlScheduler *scheduler);

// Stops the scheduler: cancels, waits until every child has been killed and
// reaped and every thread has ended (the device lock is then given back),
// and frees it. Null is ignored. Main thread.
void mdl_scheduler_stop(MdlScheduler *scheduler);
