// Starting and stopping the history's writer with the window.
#include "history_gui.h"

#include <glib.h>

#include <cstdio>

#include <string>

#include "device_list.h"
#include "history_writer.h"
#include "output_log.h"
#include "settings.h"

namespace {

// How long the end of the program waits for records still being written.
constexpr int kStopWaitMs = 5000;

// The "history" key of the settings file the window loaded.
std::string history_setting() {
  SettingsValues values;
  std::string ignored;
  if (!settings_read_file(config_paths().load, &values, &ignored)) return std::string();
  return values.history.value_or("");
}

// On the writer thread: the log's queue takes text from any thread.
void log_notice(const std::string &text) {
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  log_queue_text((stamp + text + "\n").c_str());
}

}  // namespace

void history_gui_start() {
  HistoryLocation location = history_location_default(history_setting());
  history_set_notice_callback(log_notice);
  history_start(location);
  printf("Burn history: %s\n", history_location_display(location).c_str());
}

void history_gui_stop() {
  size_t lost = history_stop(kStopWaitMs);
  history_set_notice_callback(nullptr);
  if (lost > 0) {
    g_warning("The burn history could not be written: %zu burn records were lost.", lost);
  }
}

