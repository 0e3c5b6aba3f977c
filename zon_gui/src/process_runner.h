// The one place that starts the tool: child processes, the main-window
// command with its hand-over to the output reader, its end and its Cancel,
// and a blocking run that searches the output for a line. The device lock
// itself is in device_lock.h.
//
// Calls run one way: the windows call the runner, the runner hands the
// output to the reader (output_reader.h), the reader feeds the log.
#pragma once

#include <glib.h>

enum { MAX_COMMAND_WORDS = 30, MATCH_LINE_CAP = 256 };

// Starts argv (NULL-terminated; argv[0] is the tool's full path, no shell, no
// PATH search) with stdin from /dev/null, stderr shared, and stdout on a new
// pipe whose read end is stored in *out_fd (or the program's own stdout when
// out_fd is null). The child is not reaped: the caller attaches a child
// watch. Returns the process id, or 0 when the start failed (the reason is
// logged as "Spawning child failed: %s"). argv stays the caller's.
GPid cmd_process_2(char **argv, int *out_fd);

// Sends SIGKILL to pid; does nothing for 0.
void kill_process(GPid pid);

// What became of a main-window command handed to home_cmd_process.
enum CmdRunResult {
  CMD_RUN_STARTED,
  CMD_RUN_NO_COMMAND,      // no words (the builder found no device)
  CMD_RUN_TOO_MANY_WORDS,  // refused with a time-stamped message in the log
  CMD_RUN_DEVICE_BUSY,     // another user holds the device lock: nothing ran
  CMD_RUN_SPAWN_FAILED,    // the tool could not start; the log says why
};

// Runs a main-window command. Takes ownership of cmd (a NULL-terminated
// g_strv) and frees it on every path. More than MAX_COMMAND_WORDS words are
// refused with a time-stamped message in the log. The device lock is waited
// for behind a scan pass or nobody, else tried once (busy: dropped, and the
// caller decides whether to say so). lock_controls nonzero locks the
// window's controls until the command ends. expect_progress marks a command
// whose percentage lines drive the progress bar (read, erase, download); it
// is recorded only when the command really starts, so a dropped click never
// changes how a running command's output is read. When the tool cannot be
// started the lock is given back at once and the log says why. Main thread.
CmdRunResult home_cmd_process(char **cmd, int lock_controls, bool expect_progress = false);

// Cancel: kills the running main-window command (none: no signal), stops
// the reader on that command's output, logs the time-stamped
// "  Command terminated!" and shows the end on the bar. The child-exit
// handler still runs and gives the device lock back. Main thread.
void cancel_current_command();

// The line a confirmed operation logs (time-stamped) when home_cmd_process
// dropped it because the device was busy.
extern const char kDeviceBusyText[];

// Runs argv and waits (blocking the caller) for an output line that contains
// pattern. 1 when found (the line, at most 255 characters with its line end,
// is copied into line, which holds MATCH_LINE_CAP bytes), 0 when the output
// ended without it or the child did not start, -1 when the pipe could not be
// opened as a stream. *pid receives the process id; *exit_state (if given)
// receives 4 for a zero exit status and 5 otherwise once the child ends, on
// the main loop, so it must stay valid until then (a window record does).
// The device lock is not touched: the caller takes and gives it back.
// Main thread; blocks the main loop while it reads.
int cmd_process2_match(char **argv, const char *pattern, char *line, GPid *pid,
                       int *exit_state);
