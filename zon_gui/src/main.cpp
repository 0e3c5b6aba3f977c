// Entry point of zon_gui. Start-up runs in a fixed order: install paths, the
// optional download argument, device lists and the USB scan thread (before
// GTK starts), then the UI definition and the binding of every widget,
// and finally the main loop until the main window is destroyed. The scan
// thread is never joined; the process ends when main returns.
#include <unistd.h>

#include <cstdio>

#include "app_state.h"
#include "device_list.h"
#include "device_menu.h"
#include "device_ops.h"
#include "entries.h"
#include "evk_upgrade/evk_upgrade.h"
#include "history/history_gui.h"
#include "listing.h"
#include "memory_ops.h"
#include "menus.h"
#include "multi_download/mdl_window.h"
#include "output_log.h"
#include "progress.h"
#include "settings.h"
#include "startup.h"
#include "target_controls.h"
#include "usb_scan.h"

// An upgrade script left in the working directory by an earlier run is
// stale once the program starts again; removing it keeps it from being run
// by mistake. Whether the removal works does not matter to start-up.
static void remove_upgrade_leftover() {
  if (test_path_access("upgrade_install.sh") == 1) unlink("upgrade_install.sh");
}

static void bind_debug_buttons(GtkBuilder *builder) {
  active_btn_init(builder);
  pc_btn_init(builder);
  var_btn_init(builder);
  run_btn_init(builder);
  pause_btn_init(builder);
  step_btn_init(builder);
  start_btn_init(builder);
  stall_btn_init(builder);
}

static void bind_widgets(GtkBuilder *builder) {
  log_window_init(builder);
  progressbar_init(builder);
  sws_value_init(builder);
  sws_btn_init(builder);
  chip_combo_init(builder);
  mode_combo_init(builder);
  num_combo_init(builder);
  storation_combo_init(builder);
  addr_entry_init(builder);
  input_line_entry_init(builder);
  unlock_btn_init(builder);
  auto_unlock_btn_init(builder);
  read_btn_init(builder);
  write_btn_init(builder);
  clear_btn_init(builder);
  erase_btn_init(builder);
  reset_btn_init(builder);
  file_choose_btn_init(builder);
  dl_btn_init(builder);
  bind_debug_buttons(builder);
  start_stall_entry_btn_init(builder);
  cancle_btn_init(builder);
  menubar_device_init(builder);
  menubar_file_init(builder);
  menubar_tool_init(builder);
  menubar_help_init(builder);
  mdl_info_clear(MDL_WINDOW_NONE);
  upfw_info_clear(0);
  usb_info_entry_init(builder);
  version_label_init(builder);
}

int main(int argc, char **argv) {
  // Line buffering keeps the diagnostics in order with the tool's output
  // when standard output is a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  app_state_init();

  printf("Welcome, Vantor zon!\n");
  if (get_cmd_config_path(&file_path) != 0) return -1;
  take_download_argument(argc, argv);
  remove_upgrade_leftover();

  evk_link = evklink_init();
  else_evk_link = evklink_init();
  set_scan_vid_pid();
  home.child_pid = 0;
  device_menu_listen_to_scan();
  dev_scan_init();

  gtk_init(&argc, &argv);
  home.builder = gtk_builder_new();
  if (home.builder == nullptr) {
    printf("get_builder fail.");
    fflush(stdout);
    return -1;
  }
  if (gtk_builder_add_from_file(home.builder, file_path.PATH_UI.c_str(), nullptr) == 0) {
    printf("gtk builder add fail.\n");
    return -1;
  }

  if (main_window_init(home.builder) != 0) return -1;
  bind_widgets(home.builder);
  config_load();
  history_gui_start();

  gtk_widget_show(home.main_window);
  gtk_main();
  history_gui_stop();
  return 0;
}
