// The main window's command on the run path; see main_command.h.
#include "main_command.h"

#include <glib.h>

#include <string>
#include <vector>

#include "app_state.h"
#include "command_words.h"
#include "output_log.h"
#include "progress.h"
#include "run/tool_run.h"
#include "text_parse.h"

const char kDeviceBusyText[] = "Device busy: the previous command is still running\n";

namespace {

const char kTooManyWords[] =
    "if InputLine have too many parameters, Please write in multiple segments\n";

struct MainCommand {
  ToolRun *run = nullptr;
  bool expect_progress = false;
  bool cancelled = false;
  std::string description;
};

MainCommand current;

// Text that may carry a file name in the system's encoding, made fit for
// the log (which takes UTF-8 only).
std::string display_text(const std::string &text) {
  gchar *valid = g_utf8_make_valid(text.c_str(), -1);
  std::string shown = valid;
  g_free(valid);
  return shown;
}

void log_with_time(const std::string &text) {
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  log_queue_text((stamp + text).c_str());
}

void command_started(ToolRun *run, void *) {
  home.child_pid = tool_run_pid(run);
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  log_queue_text(stamp);
}

void command_output(ToolRun *, const char *piece, size_t, bool starts_line, void *) {
  if (current.expect_progress && starts_line) {
    int value = percent_line_value(piece);
    if (value >= 0) {
      progress_show_percent(value);
      return;
    }
  }
  progress_show_running();
  log_queue_text(piece);
}

void command_ended(ToolRun *, const RunEnd &end, void *) {
  bool cancelled = end.kind == RunEndKind::kCancelled;
  if (!end.succeeded() && !cancelled) log_with_time("  Command ended: " + run_end_text(end) + "\n");
  home.command_end = cancelled ? COMMAND_END_CANCELLED
                     : end.succeeded() ? COMMAND_END_FINISH
                                       : COMMAND_END_FAILED;
  home.child_pid = 0;
  home.progress_expected = 0;
  home.progress_state = PROGRESS_ENDED;
  home.controls_state = CONTROLS_UNLOCK;
  current = MainCommand{};
}

const ToolRunHandlers kHandlers = {command_output, nullptr, command_started, command_ended};

ClaimTarget target_of(const char *const *words) {
  CommandDevice device{};
  return command_words_device(words, &device) ? ClaimTarget::one(device.bus, device.device)
                                              : ClaimTarget::all();
}

}  // namespace

CmdRunResult home_cmd_process(char **cmd, int lock_controls, bool expect_progress) {
  if (cmd == nullptr) return CMD_RUN_NO_COMMAND;
  if (command_word_count(cmd) > MAX_COMMAND_WORDS) {
    text_view_print_time(home.log_view, kTooManyWords);
    g_strfreev(cmd);
    return CMD_RUN_TOO_MANY_WORDS;
  }
  if (current.run != nullptr) {
    g_strfreev(cmd);
    return CMD_RUN_DEVICE_BUSY;
  }
  ToolRunSpec spec;
  for (char **word = cmd; *word; ++word) spec.argv.emplace_back(*word);
  spec.target = target_of(cmd);
  spec.user = ClaimUser::kMainWindow;
  g_strfreev(cmd);

  // Set before the start, which may already report the child's start.
  current.expect_progress = expect_progress;
  home.progress_expected = expect_progress ? 1 : 0;
  RunEnd refused;
  ToolRun *run = tool_run_start(spec, kHandlers, nullptr, &refused);
  if (run == nullptr) {
    current = MainCommand{};
    home.progress_expected = 0;
    if (refused.kind == RunEndKind::kDeviceBusy) return CMD_RUN_DEVICE_BUSY;
    std::string text = "Spawning child failed: Failed to execute child process \u201c" +
                       spec.argv[0] + "\u201d (" + refused.detail + ")\n";
    text_view_print_time(home.log_view, display_text(text).c_str());
    return CMD_RUN_SPAWN_FAILED;
  }
  current.run = run;
  current.description = command_display_text(spec.argv);
  home.command_end = COMMAND_END_FINISH;
  home.progress_state = PROGRESS_RUNNING;
  copy_text(home.status_text, "Running...");
  if (lock_controls) home.controls_state = CONTROLS_LOCK;
  return CMD_RUN_STARTED;
}

void cancel_current_command() {
  // Decided before the log line, whose printing runs pending events (the
  // cancelled command may end meanwhile).
  bool running = current.run != nullptr;
  if (running && !current.cancelled) {
    current.cancelled = true;
    tool_run_cancel(current.run);
  }
  text_view_print_time(home.log_view, "  Command terminated!\n");
  // With nothing running there is nothing cancelled: the bar only shows
  // that no command runs.
  if (!running) {
    home.command_end = COMMAND_END_FINISH;
    home.progress_state = PROGRESS_ENDED;
  }
}

bool main_command_running() { return current.run != nullptr; }

std::string main_command_description() { return current.description; }
