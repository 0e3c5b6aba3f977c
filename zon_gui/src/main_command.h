// The main window's command: one run of the tool at a time (run/tool_run.h)
// whose output goes to the log, whose percentage lines move the progress
// bar, and whose end shows on the bar and, when it failed, in the log. The
// Cancel button stops it with everything it started.
//
// A command claims the EVK its words name ("-b" BUS "-d" ADDRESS; a typed
// command that names none claims every EVK). A click while the main window's
// command runs, or while another window works on that EVK, runs nothing:
// the caller decides whether to say so (kDeviceBusyText). Main thread only.
#pragma once

#include <string>

#include "history/burn_record.h"

enum { MAX_COMMAND_WORDS = 30 };

// What became of a command handed to home_cmd_process.
enum CmdRunResult {
  CMD_RUN_STARTED,
  CMD_RUN_NO_COMMAND,      // no words (the builder found no device)
  CMD_RUN_TOO_MANY_WORDS,  // refused with a time-stamped message in the log
  CMD_RUN_DEVICE_BUSY,     // a command runs already, or the EVK is in use: nothing ran
  CMD_RUN_SPAWN_FAILED,    // the tool could not start; the log says why
};

// What a command burns into the chip (Download, Write, Erase): it is
// recorded in the burn history from its child's start to its end.
struct MainBurn {
  BurnOperation operation = BurnOperation::download;
  std::string address;     // as the window shows it
  std::string image_path;  // empty for a write or an erase
};

// Runs a main-window command: its output block in the log opens with a time
// stamp and the command as run (command_display_text, tagged "dim-line").
// Takes ownership of cmd (a NULL-terminated g_strv) and frees it on every
// path. More than MAX_COMMAND_WORDS words are refused with a time-stamped
// message in the log. lock_controls nonzero locks the window's controls
// until the command ends. expect_progress marks a command whose percentage
// lines drive the progress bar (read, erase, download). `burn` (copied),
// when given, records the command in the burn history.
CmdRunResult home_cmd_process(char **cmd, int lock_controls, bool expect_progress = false,
                              const MainBurn *burn = nullptr);

// Cancel: stops the running command and its process group, logs the
// time-stamped "  Command terminated!" and ends the bar on "Cancelled". With
// none running there is nothing to stop: the bar ends on "Finish" in the
// grey of a cancel (nothing ran, so nothing succeeded).
void cancel_current_command();

// True from a command's start until its end has been handled.
bool main_command_running();

// The running command as a user would type it ("zon QN40 rf 0x0000 -s 16
// -b 1 -d 5 -p"), for the question asked when the window closes; empty
// when none runs.
std::string main_command_description();

// The line a confirmed operation logs (time-stamped) when home_cmd_process
// found the device busy.
extern const char kDeviceBusyText[];
