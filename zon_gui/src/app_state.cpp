// The process-wide records of the main window and the connection mode that
// the mode combo sets and the command builder reads.
#include "app_state.h"

#include <cstring>
#include <mutex>

// Holds the storage behind the shared window state and puts it back to its starting values. The
// home record is reset field by field, the widget record is replaced by a freshly constructed one,
// and the connection mode goes through its setter. The mode text is reachable only through the
// three functions here, which all take conn_mode_lock, so a reader on another thread never sees a
// half-written text.
HomeState home;
WidgetParam widget_params;
FilePaths file_path;

GtkWidget *sws_value_global = nullptr;
GtkWidget *input_line_entry = nullptr;
GtkWidget *file_choose_btn = nullptr;
GtkWidget *lst_check_menuitem = nullptr;

namespace {
std::mutex conn_mode_lock;
char conn_mode_text[TINY_TEXT_CAP] = "evk";
}  // namespace

void conn_mode_set(const char *mode) {
  std::lock_guard<std::mutex> guard(conn_mode_lock);
  copy_text(conn_mode_text, mode);
}

void conn_mode_get(char out[TINY_TEXT_CAP]) {
  std::lock_guard<std::mutex> guard(conn_mode_lock);
  bounded_copy(out, TINY_TEXT_CAP, conn_mode_text);
}

bool conn_mode_is_usb() {
  std::lock_guard<std::mutex> guard(conn_mode_lock);
  return strcmp(conn_mode_text, "usb") == 0;
}

// HomeState has atomic members and so cannot be assigned as a whole. A field added to the struct
// must be reset here too, or it keeps its old value.
static void reset_home() {
  home.builder = nullptr;
  home.main_window = home.menubar_device = home.log_view = nullptr;
  home.chip_combo = home.mode_combo = home.num_combo = nullptr;
  home.addr_entry = nullptr;
  home.addr_buffer = nullptr;
  home.usb_info_entry = home.version_label = home.progress_bar = nullptr;
  home.start_entry = home.stall_entry = nullptr;
  home.dev_index = home.dev_bus = home.dev_addr = 0;
  home.use_lst = 0;
  home.dev_list_changed = 0;
  home.child_pid = 0;
  home.status_text[0] = '\0';
  home.progress_state = PROGRESS_IDLE;
  home.controls_state = CONTROLS_IDLE;
  home.progress_fraction = 0.0;
  home.progress_expected = 0;
  home.command_end = COMMAND_END_FINISH;
  home.bin_path_from_args = 0;
  home.about_open = 0;
  for (GtkWidget *&item : home.dev_menuitems) item = nullptr;
}

// Widget pointers are only forgotten, not destroyed, and file_path keeps its contents.
void app_state_init() {
  reset_home();
  widget_params = WidgetParam();
  conn_mode_set("evk");
  sws_value_global = input_line_entry = file_choose_btn = lst_check_menuitem = nullptr;
}
