// Process-wide state of the main window: the records `home` and
// `widget_params`, the install paths, and the few single globals that the
// window's modules share. Everything here lives for the whole process and is
// owned by the main thread, except the fields marked atomic, which background
// threads (the USB scan) also read or write.
//
// Every fixed-capacity text field is written through copy_text() or
// append_text() (bounded_text.h), which cut the text at the field's capacity,
// at a character boundary, and always leave it NUL-terminated.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "bounded_text.h"

#define ZON_VERSION_TEXT "2.2.1"

// Capacities of the text fields (each includes the terminator).
enum {
  PATH_TEXT_CAP = 1024,
  SHORT_TEXT_CAP = 16,
  TINY_TEXT_CAP = 8,
  DEV_MENU_ITEMS_CAP = 10,
};

// Values of HomeState::progress_state.
enum ProgressState {
  PROGRESS_IDLE = 0,
  PROGRESS_RUNNING = 2,      // command runs, no percentage shown: bar pulses
  PROGRESS_ENDED = 4,        // command ended or cancelled: show "Finish"
  PROGRESS_END_SHOWN = 6,
  PROGRESS_PERCENT = 7,      // a percentage line has been shown
};

// How the last main-window command ended, as the bar shows it.
enum CommandEndLook {
  COMMAND_END_FINISH = 0,     // "Finish"
  COMMAND_END_FAILED = 1,     // "Failed": non-zero status, a signal, no start
  COMMAND_END_CANCELLED = 2,  // "Cancelled"
};

// Values of HomeState::controls_state.
enum ControlsState {
  CONTROLS_IDLE = 0,
  CONTROLS_LOCK = 2,         // make the controls insensitive
  CONTROLS_UNLOCK = 4,       // make them sensitive again
  CONTROLS_DONE = 6,
};

struct HomeState {
  GtkBuilder *builder = nullptr;
  GtkWidget *main_window = nullptr;
  GtkWidget *menubar_device = nullptr;
  GtkWidget *log_view = nullptr;
  GtkWidget *chip_combo = nullptr;
  GtkWidget *mode_combo = nullptr;
  GtkWidget *num_combo = nullptr;
  GtkWidget *addr_entry = nullptr;
  GtkEntryBuffer *addr_buffer = nullptr;
  GtkWidget *usb_info_entry = nullptr;
  GtkWidget *version_label = nullptr;
  GtkWidget *progress_bar = nullptr;
  GtkWidget *start_entry = nullptr;
  GtkWidget *stall_entry = nullptr;

  int dev_index = 0;                    // selected device, 0-based in evk_link
  int dev_bus = 0;
  int dev_addr = 0;
  int use_lst = 0;
  std::atomic<int> dev_list_changed{0}; // scan thread sets, menu timer clears

  std::atomic<int> child_pid{0};        // the main window's running child, or 0
  char status_text[SHORT_TEXT_CAP] = {};
  std::atomic<int> progress_state{PROGRESS_IDLE};
  std::atomic<int> controls_state{CONTROLS_IDLE};
  std::atomic<double> progress_fraction{0.0};

  std::atomic<int> progress_expected{0};
  std::atomic<int> command_end{COMMAND_END_FINISH};  // a CommandEndLook
  int bin_path_from_args = 0;
  int about_open = 0;
  GtkWidget *dev_menuitems[DEV_MENU_ITEMS_CAP] = {};
};

struct WidgetParam {
  char sws_value[SHORT_TEXT_CAP] = "b0 05 b0 05";
  char chip[TINY_TEXT_CAP] = "QN40";
  char num[TINY_TEXT_CAP] = "16";
  char storation[SHORT_TEXT_CAP] = "flash";
  char addr[SHORT_TEXT_CAP] = "0x0000";
  char input_line[PATH_TEXT_CAP] = {};
  // File names as the system gives them (any length, any bytes); shown to
  // the user through g_filename_display_name.
  std::string bin_path;
  std::string lst_path;
  int chip_index = 0;
  int conn_mode_index = 0;
  bool auto_unlock = false;
  // conn_mode is read by any thread that builds a command; use
  // conn_mode_set() / conn_mode_get() / conn_mode_is_usb() to touch it.
};

// The install paths: the executable's directory followed by a fixed name.
struct FilePaths {
  std::string PATH_APP_CONFIG;
  std::string PATH_TOOL;
  std::string PATH_UI;
  std::string PATH_ICON;
  std::string PATH_ICON_DIR;
};

extern HomeState home;
extern WidgetParam widget_params;
extern FilePaths file_path;

// Single globals shared between modules (all main thread only).
extern GtkWidget *sws_value_global;
extern GtkWidget *input_line_entry;
extern GtkWidget *file_choose_btn;
extern GtkWidget *lst_check_menuitem;

// Resets both records to their start-up values. Called once by main()
// before any thread starts; tests call it to start from a clean state.
void app_state_init();

// Connection mode ("evk" or "usb"). Written whole by the mode combo (and
// start-up), read by the command builders; safe from any thread.
void conn_mode_set(const char *mode);
void conn_mode_get(char out[TINY_TEXT_CAP]);
bool conn_mode_is_usb();
