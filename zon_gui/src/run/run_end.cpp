// End texts of runs; see run_end.h.
#include "run_end.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

// Describes how a run ended and puts it into words for the user. An end is built either from a
// bare kind or from a wait status, and the text functions only read it. The error line is searched
// for separately in the kept tail of the output.
RunEnd run_end_of(RunEndKind kind) {
  RunEnd end;
  end.kind = kind;
  return end;
}

RunEnd run_end_from_wait_status(int wait_status) {
  RunEnd end;
  if (WIFSIGNALED(wait_status)) {
    end.kind = RunEndKind::kSignaled;
    end.signal = WTERMSIG(wait_status);
  } else {
    end.kind = RunEndKind::kExited;
    // A status of 0x0500 gives exit status 5; one that is neither an exit nor a signal counts as
    // 255.
    end.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 255;
  }
  return end;
}

std::string run_end_text(const RunEnd &end) {
  char text[64];
  switch (end.kind) {
    case RunEndKind::kExited:
      snprintf(text, sizeof text, "exit status %d", end.exit_status);
      return text;
    case RunEndKind::kSignaled:
      snprintf(text, sizeof text, "killed by signal %d", end.signal);
      return text;
    case RunEndKind::kSilent:
      // %g drops trailing zeros: 1500 ms reads "1.5 s" and 30000 ms "30 s".
      snprintf(text, sizeof text, "no output for %g s", end.silence_ms / 1000.0);
      return text;
    case RunEndKind::kCancelled:
      return "cancelled";
    case RunEndKind::kNotStarted:
      return end.detail.empty() ? "tool did not start" : "tool did not start: " + end.detail;
    case RunEndKind::kDeviceBusy:
      return "EVK in use by " + (end.detail.empty() ? std::string("another command") : end.detail);
  }
  return "ended";
}

bool is_error_line(const char *line) {
  while (*line == ' ' || *line == '\t') ++line;
  return strncmp(line, "[ERROR]", 7) == 0;
}

std::string run_end_error_line(const RunEnd &end) {
  // Searched from the newest line back, so the last error wins; one that has already left the tail
  // is not found.
  for (auto it = end.tail.rbegin(); it != end.tail.rend(); ++it) {
    if (is_error_line(it->c_str())) return *it;
  }
  return "";
}
