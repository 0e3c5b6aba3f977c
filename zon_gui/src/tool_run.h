// A run of the tool whose output is read on the main loop without ever
// blocking it: the secondary windows (variable viewer, EVK upgrade) start
// their commands through here, get the output piece by piece and one exit
// call at the end, and can kill the run or walk away from it at any time.
//
// The promise: after tool_run_start succeeds, on_exit is called exactly
// once, last, after the whole output has been delivered (or, when something
// the tool left behind keeps the pipe open, TOOL_RUN_OUTPUT_GRACE_MS after
// the exit) and the child has been reaped, unless the owner detached first (then nothing more is
// called). The run is freed right after on_exit returns (or, when detached,
// once the child has ended), so the handle must not be used after on_exit.
//
// The process runner starts the child; the device lock stays with the
// caller, who takes it before the start and gives it back in on_exit.
#pragma once

#include <glib.h>

#include <cstddef>

enum {
  // Longest piece handed to on_output. A longer line comes in several
  // pieces; only the last one ends with the line end.
  TOOL_RUN_PIECE_CAP = 4096,
  // How long the output may stay open after the child has exited. A process
  // the tool left behind can hold the pipe open for ever; past this the run
  // ends anyway, so its owner (and the device lock) is never held by it.
  TOOL_RUN_OUTPUT_GRACE_MS = 2000,
};

struct ToolRun;

struct ToolRunHandlers {
  // One piece of output (NUL-terminated, `len` bytes): a whole line with its
  // line end, a part of a long line, or the last bytes before the end of
  // the output (no line end). Owned by the run; copy what you keep.
  // May be null to discard the output. Main thread.
  void (*on_output)(ToolRun *run, const char *piece, size_t len, void *data);
  // The run has ended: the output is finished and the child is reaped.
  // wait_status is as waitpid reports it (g_spawn_check_wait_status reads
  // it). Main thread.
  void (*on_exit)(ToolRun *run, int wait_status, void *data);
};

// Starts argv (NULL-terminated, argv[0] the tool's full path; copied) with
// its standard output read on the main loop. Returns the run, or null when
// the tool could not start (the reason is logged as "Spawning child
// failed: %s"; no handler is called). Main thread.
ToolRun *tool_run_start(char **argv, const ToolRunHandlers *handlers, void *data);

// Kills the child (SIGKILL). The output read so far and on_exit still come,
// as for any other end. Does nothing once the child has exited. Main thread.
void tool_run_kill(ToolRun *run);

// The owner goes away: no handler is called any more. The child runs on to
// its end (its output is read and discarded, so it never blocks on a full
// pipe) and is reaped; then the run frees itself. Main thread.
void tool_run_detach(ToolRun *run);

// The process id of the run's child (for messages and tests).
GPid tool_run_pid(const ToolRun *run);
