// THE way every window (and the headless batch) runs the tool: one run is
// one child process, from the claim of its EVK to the end of its output.
//
// - The run claims its EVK first (evk_claims.h). When another run holds it,
//   the run is refused with an end of kind kDeviceBusy, or, when its setup
//   says so, waits for the EVK without blocking anything; behind a USB scan
//   pass every run waits, since a pass is over within a second.
// - The child is started by child_spawn in a process group of its own;
//   Cancel and the silence limit kill the whole group, so nothing the tool
//   left behind can keep the run alive.
// - Its output is read on the main loop without ever blocking it and handed
//   on as pieces (output_lines.h). Any output resets the silence limit.
// - The run ends when the child has exited and its output is finished, or
//   TOOL_RUN_OUTPUT_GRACE_MS after the exit when something else still holds
//   the pipe (that holder is then killed with the group). A cancelled run
//   ends as soon as its child is gone.
//
// The promise: when tool_run_start returns a run, on_end is called exactly
// once, last, from the main loop (never from inside tool_run_start or
// tool_run_cancel), after every piece of output has been handed on and the
// child has been reaped and its claim given back; the run is freed right
// after on_end returns. on_wait and on_start may come from inside
// tool_run_start.
//
// Main thread (the thread that runs the default GLib main context) only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "run/evk_claims.h"
#include "run/run_end.h"

enum {
  // Longest piece handed to on_output; a longer line comes in parts.
  TOOL_RUN_PIECE_CAP = 4096,
  // How long the output may stay open after the child has exited.
  TOOL_RUN_OUTPUT_GRACE_MS = 2000,
};

// What a run does when another run holds its EVK.
enum class BusyRule {
  kRefuse,  // end at once with kDeviceBusy (behind a scan pass: wait)
  kWait,    // wait until the EVK is free; on_wait says so
};

struct ToolRunSetup {
  std::vector<std::string> argv;  // argv[0]: the tool's full path
  ClaimTarget target;             // the EVK it talks to; every EVK when it names none
  ClaimUser user = ClaimUser::kMainWindow;
  std::string owner;              // for others' busy messages; default claim_user_text(user)
  BusyRule busy = BusyRule::kRefuse;
  unsigned silence_limit_ms = 0;  // killed after this long without output; 0: never
};

struct ToolRun;

struct ToolRunHandlers {
  // A piece of output: a whole line with its line end, a part of a long
  // line (starts_line false for the parts after the first), or the last
  // bytes of the output. NUL-terminated, len bytes, owned by the run. May
  // be null.
  void (*on_output)(ToolRun *run, const char *piece, size_t len, bool starts_line, void *data);
  // The run waits for its EVK, held by `holder` (may come from inside
  // tool_run_start). May be null.
  void (*on_wait)(ToolRun *run, const ClaimHolder &holder, void *data);
  // The child has started (after a wait, or at once). May be null.
  void (*on_start)(ToolRun *run, void *data);
  // The end, once and last (see the promise above).
  void (*on_end)(ToolRun *run, const RunEnd &end, void *data);
};

// Starts a run, or queues it for its EVK. Returns the run; or null when it
// was refused (kDeviceBusy) or the tool could not start (kNotStarted):
// *refused then says why (when given) and no handler is ever called.
ToolRun *tool_run_start(const ToolRunSetup &setup, const ToolRunHandlers &handlers, void *data,
                        RunEnd *refused = nullptr);

// Cancel: a waiting run ends without starting; a running child is killed
// with its whole group. on_end still comes, of kind kCancelled (or the
// child's own end when it had exited by itself before).
void tool_run_cancel(ToolRun *run);

// True while the run waits for its EVK.
bool tool_run_waiting(const ToolRun *run);

// The child's process id (0 while waiting).
pid_t tool_run_pid(const ToolRun *run);

// Runs not yet ended (waiting or with a child not yet reaped), in all
// windows: the program ends only when this is 0.
int tool_run_live_count();
