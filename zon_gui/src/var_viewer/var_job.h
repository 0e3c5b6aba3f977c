// One command of the variable viewer (a read or a write) on the run path
// (run/tool_run.h): it claims the EVK its words name as the variable viewer
// (refused when another run holds it), is killed when the tool prints
// nothing within the silence limit, and reports its end once. The job frees
// itself after on_end; the owner's data must stay valid until then, so a
// window that closes early keeps a small heap record alive for the job
// instead of pointing it at itself. Main thread.
#pragma once

#include <cstddef>
#include <string>

#include "run/run_end.h"

// How long the tool may print nothing before a command of the viewer is
// killed (any output starts it again).
constexpr unsigned kVarToolTimeLimitMs = 10000;

enum VarJobStart {
  VAR_JOB_STARTED,
  VAR_JOB_DEVICE_BUSY,    // another run holds the EVK: nothing ran
  VAR_JOB_SPAWN_FAILED,   // the tool could not start
};

struct VarJobEnd {
  RunEnd end;             // how the run ended
  const char *last_line;  // the last non-empty message line (at most 255 bytes), or ""
};

struct VarJobHandlers {
  // A piece of output (see run/tool_run.h). Returns true when the piece
  // was data (a row) rather than a message, so it is not kept as the last
  // line. May be null: every piece is then a message.
  bool (*on_output)(const char *piece, size_t len, void *data);
  // The command has ended and its EVK is free again. Called once, last.
  void (*on_end)(const VarJobEnd *end, void *data);
};

struct VarJob;

// Starts argv (kept by the caller). On VAR_JOB_STARTED *job is the running
// job and the handlers will be called; otherwise nothing runs and no
// handler is called.
VarJobStart var_job_start(char **argv, const VarJobHandlers *handlers, void *data, VarJob **job);

// Stops the job's child now; on_end still comes, of kind kCancelled.
void var_job_stop(VarJob *job);

// True when the command ended with exit status 0 by itself.
bool var_job_succeeded(const VarJobEnd *end);

// What became of a command that did not succeed, for a status line: the
// run's end text ("no output for 10 s", "exit status 1", "killed by signal
// 9"), followed by ": " and the last line when there is one.
std::string var_job_failure_text(const VarJobEnd *end);

// The silence limit in milliseconds (kVarToolTimeLimitMs unless a test has
// shortened it), and the setter for tests; 0 restores the default.
unsigned var_job_time_limit_ms();
void var_job_set_time_limit_ms(unsigned ms);
