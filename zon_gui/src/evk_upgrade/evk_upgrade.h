// The "Upgrade Burning EVK Firmware" window: reads the firmware version of
// one EVK and writes a new firmware file into it, each by one run of the
// tool on the run path (run/tool_run.h), so the window never waits.
//
// The window's record `upfws[0]` lives for the whole process, and so does
// the command it started: an upgrade goes on when the window is closed
// (stopping a firmware write can leave the EVK unusable), logs its end in
// the main window's log and gives its EVK back at its exit; a window
// opened meanwhile shows it running. A read, by contrast, is stopped with
// its window.
//
// The USB scan thread tells the window about a changed device list through
// upfw_note_device_change(); everything else runs on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "evk_upgrade/evk_upgrade_rules.h"

struct ToolRun;

// Silence limits, overridable by tests through upfw_set_time_limits(): a
// read or an upgrade whose tool has printed nothing for this long is killed.
constexpr int kUpfwReadLimitMs = 10 * 1000;
constexpr int kUpfwUpgradeSilenceMs = 5 * 60 * 1000;

// Values of UpfwInfo::state.
enum UpfwState {
  UPFW_STATE_ENDED = 0,    // an operation ended (or the window opened), not yet shown
  UPFW_STATE_RUNNING = 1,  // a read or an upgrade runs: buttons off, bar pulses
  UPFW_STATE_SHOWN = 6,    // idle, and the end has been shown
};

// The command the window started. It outlives the window: its handlers
// point here, never at a widget.
struct HistoryBurn;

struct UpfwCommand {
  UpfwOp op = UPFW_OP_NONE;
  ToolRun *run = nullptr;
  std::string firmware;          // an upgrade's firmware file
  HistoryBurn *burn = nullptr;   // an upgrade's record, begun with its child
  unsigned bus = 0;              // the EVK it talks to
  unsigned device = 0;
  bool abandoned = false;        // a read whose window closed: end it quietly
  bool follow_up = false;        // the read after a good upgrade: the bar keeps its end
  bool version_found = false;
  char version[UPFW_VERSION_CAP] = {};
};

struct UpfwInfo {
  GtkWidget *window = nullptr;
  GtkWidget *dev_box = nullptr;
  GtkWidget *path_box = nullptr;
  GtkWidget *version_label = nullptr;
  GtkWidget *version_entry = nullptr;
  GtkWidget *path_label = nullptr;
  GtkWidget *fw_chooser = nullptr;
  GtkWidget *dev_combo = nullptr;
  GtkWidget *progress_bar = nullptr;
  GtkWidget *read_btn = nullptr;
  GtkWidget *upgrade_btn = nullptr;
  // The chosen EVK, by its identity rather than a node pointer: the scan
  // may free the node at any time, and a press looks the pair up again.
  // Each combo entry carries its EVK's "BUS:ADDRESS" as its id.
  bool dev_chosen = false;
  unsigned dev_bus = 0;
  unsigned dev_device = 0;
  std::string fw_path;                    // kept when the window closes
  std::atomic<int> in_use{0};             // read by the scan thread
  std::atomic<int> dev_changed{0};        // set by the scan thread, cleared here
  int state = UPFW_STATE_ENDED;
  char status_text[UPFW_STATUS_CAP] = {};
  BarLook look = BarLook::kIdle;          // of the bar once the state is shown
  // The last version read, and from which EVK: the version box shows it
  // only while that EVK is the chosen one.
  std::string known_version;
  bool version_known = false;
  unsigned version_bus = 0;
  unsigned version_device = 0;
  guint device_timer = 0;
  guint state_timer = 0;
  UpfwCommand command;
};

extern UpfwInfo upfws[1];

// Clears the window part of the record (in_use, dev_changed, the widget
// references and timers); fw_path and a running command stay. The record is
// clear at program start, so start-up need not call it; `n` is ignored.
// Main thread.
void upfw_info_clear(int n);

// Opens the EVK upgrade window over the main window (home.main_window); when
// it is already open, brings it to the front instead. "upgrade" asks before
// it writes (Yes/No, naming the EVK, its version and the firmware file); a
// good upgrade reads the version again and shows it. Escape closes the
// window. Main thread.
void upfw_init();

// Tells an open window that the EVK list changed; its 1000 ms device timer
// then rebuilds the device combo. Any thread (the USB scan calls it).
void upfw_note_device_change();

// True while an upgrade runs, with or without its window (ending the
// program then would leave the tool writing into a closed pipe). Main thread.
bool upfw_upgrade_running();

// Cancels a running read or upgrade (the program is closing and the user
// said so); its end is logged as for any other end. Main thread.
void upfw_cancel();

// Sets both time limits (milliseconds) for tests; the constants above are
// the defaults. Main thread.
void upfw_set_time_limits(int read_limit_ms, int upgrade_silence_ms);
