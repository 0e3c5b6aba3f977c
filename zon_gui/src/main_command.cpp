// The main window's command on the run path; see main_command.h.
#include "main_command.h"

#include <glib.h>

#include <string>
#include <vector>

#include "app_state.h"
#include "command_words.h"
#include "history/burn_recording.h"
#include "history/history_writer.h"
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
  bool records_burn = false;
  BurnStart burn_start;                // what the history is told at the child's start
  HistoryBurn *burn = nullptr;         // begun with the child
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

// The block of a command's output opens with its time stamp and the command
// as it was run, dimmer than the output, so that the user sees what ran and
// can repeat it in a terminal.
void command_started(ToolRun *run, void *) {
  home.child_pid = tool_run_pid(run);
  if (current.records_burn) current.burn = history_burn_begin(current.burn_start);
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  log_queue_text(stamp);
  log_queue_tagged((current.description + "\n").c_str(), LOG_TAG_DIM);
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

// The burn's record ends with the command: how it ended, its end text, the
// tool's status and its last lines.
void end_burn(const RunEnd &end) {
  if (current.burn == nullptr) return;
  BurnResult result = end.succeeded()                       ? BurnResult::success
                      : end.kind == RunEndKind::kCancelled ? BurnResult::cancelled
                                                            : BurnResult::error;
  std::string tail;
  for (const std::string &line : end.tail) tail += line + "\n";
  history_burn_end(current.burn, result, run_end_text(end),
                   end.kind == RunEndKind::kExited ? end.exit_status : -1, tail);
  current.burn = nullptr;
}

void command_ended(ToolRun *, const RunEnd &end, void *) {
  end_burn(end);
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

// What the history is told of a burn of this command.
BurnStart burn_start_of(const MainBurn &burn, const ClaimTarget &target) {
  BurnStart start;
  start.source = BurnSource::main;
  start.evk = evk_identity_of(target.bus, target.device);
  start.chip = widget_params.chip;
  start.operation = burn.operation;
  start.address = burn.address;
  start.image_path = burn.image_path;
  return start;
}

}  // namespace

CmdRunResult home_cmd_process(char **cmd, int lock_controls, bool expect_progress,
                              const MainBurn *burn) {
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
  ToolRunSetup setup;
  for (char **word = cmd; *word; ++word) setup.argv.emplace_back(*word);
  setup.target = target_of(cmd);
  setup.user = ClaimUser::kMainWindow;
  g_strfreev(cmd);

  // Set before the start, which may already report the child's start.
  current.expect_progress = expect_progress;
  current.records_burn = burn != nullptr;
  if (burn != nullptr) current.burn_start = burn_start_of(*burn, setup.target);
  current.description = command_display_text(setup.argv);
  home.progress_expected = expect_progress ? 1 : 0;
  RunEnd refused;
  ToolRun *run = tool_run_start(setup, kHandlers, nullptr, &refused);
  if (run == nullptr) {
    current = MainCommand{};
    home.progress_expected = 0;
    if (refused.kind == RunEndKind::kDeviceBusy) return CMD_RUN_DEVICE_BUSY;
    std::string text = "Spawning child failed: Failed to execute child process \u201c" +
                       setup.argv[0] + "\u201d (" + refused.detail + ")\n";
    text_view_print_time(home.log_view, display_text(text).c_str());
    return CMD_RUN_SPAWN_FAILED;
  }
  current.run = run;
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
    home.command_end = COMMAND_END_NOTHING;
    home.progress_state = PROGRESS_ENDED;
  }
}

bool main_command_running() { return current.run != nullptr; }

std::string main_command_description() { return current.description; }
