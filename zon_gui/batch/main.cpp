// zon-batch: burns a batch recipe into every connected EVK (or the chosen
// ones) without a window; packaging/man/zon-batch.1.scd is its manual.
//
// The start-up order, and nothing else: the options; the recipe and its
// images, checked before anything is touched (a refusal burns nothing and
// ends with status 2); the device tool and the report's folder; the burn
// history's writer; the device lists; the signals; then the run on the main
// loop, the results table, the report, and the history flushed before the
// exit.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "batch_options.h"
#include "batch_report.h"
#include "batch_run.h"
#include "batch_text.h"
#include "device_list.h"
#include "history/history_location.h"
#include "history/history_writer.h"
#include "multi_download/recipe.h"
#include "multi_download/recipe_images.h"

namespace {

// How long the end waits for the history to take the last records: long
// enough for a working database, bounded for one that is gone.
constexpr int kHistoryStopMs = 5000;

int refuse(const std::vector<std::string> &messages) {
  for (const std::string &message : messages) fprintf(stderr, "zon-batch: %s\n", message.c_str());
  fprintf(stderr, "zon-batch: nothing burned\n");
  return BATCH_EXIT_BAD_INPUT;
}

std::string directory_of(const std::string &path) {
  gchar *dir = g_path_get_dirname(path.c_str());
  std::string out = dir;
  g_free(dir);
  return out;
}

// The device tool by default: "zon" in the folder of the program file
// itself (a link on the PATH leads there through /proc/self/exe).
std::string default_tool() {
  gchar *self = g_file_read_link("/proc/self/exe", nullptr);
  std::string dir = self != nullptr ? directory_of(self) : ".";
  g_free(self);
  return dir + "/zon";
}

std::string absolute(const std::string &path) {
  gchar *full = g_canonicalize_filename(path.c_str(), nullptr);
  std::string out = full;
  g_free(full);
  return out;
}

// The run path logs each child's exit at message level for the window's
// terminal; on a line station's standard error that would bury what the
// operator must read. Warnings and errors still come through.
void quiet_messages(const gchar *domain, GLogLevelFlags level, const gchar *message,
                    gpointer data) {
  if ((level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) != 0) return;
  g_log_default_handler(domain, level, message, data);
}

gboolean on_signal(gpointer) {
  batch_run_interrupt();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char **argv) {
  // Progress lines are read by scripts and terminals as they come.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  g_log_set_default_handler(quiet_messages, nullptr);

  BatchOptions options;
  std::string error;
  if (!batch_parse_options(argc, argv, &options, &error)) {
    fprintf(stderr, "%s\n%s", error.c_str(), batch_usage());
    return BATCH_EXIT_BAD_INPUT;
  }
  if (options.help) {
    fputs(batch_usage(), stdout);
    return BATCH_EXIT_ALL_SUCCEEDED;
  }

  BatchPlan plan;
  std::vector<std::string> messages;
  if (!recipe_load(options.recipe, &plan.recipe, &messages)) return refuse(messages);
  messages = recipe_check_images(plan.recipe, &plan.images);
  if (!messages.empty()) return refuse(messages);
  plan.tool = options.tool.empty() ? default_tool() : options.tool;
  if (access(plan.tool.c_str(), X_OK) != 0) {
    return refuse({"the device tool " + plan.tool + " cannot be run: " + g_strerror(errno)});
  }
  if (!options.report.empty() && access(directory_of(options.report).c_str(), W_OK) != 0) {
    return refuse({"the report " + options.report + " cannot be written: " + g_strerror(errno)});
  }
  plan.devices = options.devices;
  plan.automatic = options.automatic;
  plan.unlock = options.unlock;

  history_set_notice_callback(
      [](const std::string &text) { fprintf(stderr, "zon-batch: %s\n", text.c_str()); });
  HistoryLocation location = options.db.empty()
                                 ? history_location_default(history_user_setting())
                                 : history_location_from_text(options.db, g_get_home_dir());
  history_start(location);

  evk_link = evklink_init();
  else_evk_link = evklink_init();
  set_scan_vid_pid();

  // Left in place to the end: a signal during the last flush of the history
  // is taken (and ignored) rather than killing the program before its
  // records are written.
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);

  BatchReport report;
  report.started_at = history_time_now();
  BatchOutcome outcome = batch_run(plan, stdout);
  report.ended_at = history_time_now();

  if (!outcome.results.empty()) printf("\n%s", batch_results_table(outcome.results).c_str());
  int status = batch_exit_status(outcome);

  if (!options.report.empty()) {
    report.recipe = absolute(options.recipe);
    report.chip = plan.recipe.chip;
    report.station = g_get_host_name();
    report.automatic = plan.automatic;
    report.interrupted = outcome.interrupted;
    report.evks = outcome.evks;
    report.exit_status = status;
    if (!batch_report_write(options.report, batch_report_json(report), &error)) {
      fprintf(stderr, "zon-batch: %s\n", error.c_str());
      status = BATCH_EXIT_SOME_FAILED;
    }
  }

  size_t lost = history_stop(kHistoryStopMs);
  if (lost > 0) {
    fprintf(stderr, "zon-batch: %zu burn records could not be written to the history (%s)\n", lost,
            history_location_display(location).c_str());
  }
  return status;
}
