// How a run of the tool ended, and the one text every window shows for it:
// "exit status 1", "killed by signal 9", "no output for 10 s", "cancelled",
// "tool did not start: No such file or directory", "EVK in use by the main
// window". No GTK, no GLib; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RunEndKind {
  kExited,      // the tool ended by itself with exit_status
  kSignaled,    // the tool died of `signal`, not by our hand
  kSilent,      // killed: no output for silence_ms
  kCancelled,   // killed (or never started) because its owner cancelled it
  kNotStarted,  // the tool could not be started: detail says why
  kDeviceBusy,  // refused: another run holds the EVK (detail: who)
};

struct RunEnd {
  RunEndKind kind = RunEndKind::kNotStarted;
  int exit_status = 0;
  int signal = 0;
  unsigned silence_ms = 0;
  std::string detail;
  // The last lines of the output, oldest first, without their line ends.
  std::vector<std::string> tail;
  // Wall-clock times (microseconds since the epoch) of the start of the
  // child and of the end; 0 when it never started.
  int64_t started_us = 0;
  int64_t ended_us = 0;

  // True for an exit with status 0, the only success.
  bool succeeded() const { return kind == RunEndKind::kExited && exit_status == 0; }
};

// How many output lines a run keeps for its end.
constexpr size_t kRunTailLines = 20;

// An end of `kind` with nothing else filled in.
RunEnd run_end_of(RunEndKind kind);

// The end of a child the run did not kill, from its wait status (as
// waitpid gives it): kExited or kSignaled.
RunEnd run_end_from_wait_status(int wait_status);

// The text of an end, as listed above.
std::string run_end_text(const RunEnd &end);

// The last line of the tail that reports a failure (it begins with
// "[ERROR]" after any blanks), or "" when there is none.
std::string run_end_error_line(const RunEnd &end);

// True for a line that reports a failure: it begins with "[ERROR]" after any
// leading blanks.
bool is_error_line(const char *line);
