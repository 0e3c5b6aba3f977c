// Closing the main window while work runs; see closing.h.
#include "closing.h"

#include "app_state.h"
#include "evk_upgrade/evk_upgrade.h"
#include "main_command.h"
#include "multi_download/mdl_window.h"
#include "output_log.h"
#include "run/tool_run.h"
#include "settings.h"
#include "startup.h"
#include "ui_common.h"

namespace {

// A child killed with SIGKILL is gone within milliseconds; one stuck in the
// kernel (a USB transfer that never completes) cannot keep the window open
// for ever.
constexpr gint64 kStopWaitLimitUs = 10 * G_USEC_PER_SEC;
constexpr guint kStopPollMs = 20;

// Set by a Yes and cleared just before the window is destroyed; while it is set, further close
// requests are swallowed.
bool closing = false;
// In microseconds of the monotonic clock, so a change of the system time cannot stretch or shorten
// the wait.
gint64 closing_deadline = 0;

std::vector<std::string> running_work() {
  std::vector<std::string> running;
  std::string command = main_command_description();
  if (!command.empty()) running.push_back("the main window's command: " + command);
  for (const std::string &batch : mdl_running_batches()) running.push_back(batch);
  if (upfw_upgrade_running()) running.push_back("the EVK firmware upgrade");
  return running;
}

void stop_all_work() {
  if (main_command_running()) cancel_current_command();
  mdl_cancel_all();
  if (upfw_upgrade_running()) upfw_cancel();
}

// gtk_widget_destroy() does not emit "delete-event", so this does not come back through the
// handler with another question.
void close_now() {
  config_save();
  closing = false;  // the window goes; a window made after it starts afresh
  if (home.main_window != nullptr) gtk_widget_destroy(home.main_window);
}

// Timer callback that polls about every 20 ms. It closes as soon as no child is live, or at the
// first tick after the 10 second limit even if one still is.
gboolean close_when_stopped(gpointer) {
  if (tool_run_live_count() > 0 && g_get_monotonic_time() < closing_deadline) {
    return G_SOURCE_CONTINUE;
  }
  close_now();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string close_question(const std::vector<std::string> &running, bool upgrade_running) {
  // With a single item and an upgrade running, that item must be the upgrade; an upgrade beside
  // other work is listed like the rest.
  if (running.size() == 1 && upgrade_running) return kCloseDuringUpgradeText;
  std::string text = running.size() == 1 ? "This is still running:\n" : "These are still running:\n";
  for (const std::string &item : running) text += "  \u2022 " + item + "\n";
  text +=
      "\nClosing the window stops it; a write cut short can leave a chip or an EVK "
      "half-written. Close anyway?";
  return text;
}

gboolean on_window_delete_event(GtkWidget *, GdkEvent *, gpointer) {
  // A second click while the work is stopping must not ask again or start a second timer.
  if (closing) return TRUE;
  std::vector<std::string> running = running_work();
  if (running.empty()) {
    config_save();
    return FALSE;
  }
  std::string question = close_question(running, upfw_upgrade_running());
  GtkWindow *parent = home.main_window ? GTK_WINDOW(home.main_window) : nullptr;
  if (msg_dialog(parent, question.c_str(), GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO) !=
      GTK_RESPONSE_YES) {
    return TRUE;
  }
  // Set before anything is stopped, so a close request arriving from here on takes the early
  // return above.
  closing = true;
  stop_all_work();
  text_view_print_time(home.log_view, "  Closing: stopping what runs...\n");
  // The deadline has to be in place before the timer first compares against it.
  closing_deadline = g_get_monotonic_time() + kStopWaitLimitUs;
  g_timeout_add(kStopPollMs, close_when_stopped, nullptr);
  return TRUE;
}

bool closing_in_progress() { return closing; }
