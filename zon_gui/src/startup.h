// Start-up of zon_gui: the install paths beside the executable, the
// download argument, the main window with its icon, title and close
// handling, and the version label.
#pragma once

#include <gtk/gtk.h>

#include "app_state.h"

// Fills `table` with the install directory (the directory of the executable
// named by /proc/self/exe) followed by the fixed names. Returns 0, or -1 when
// `table` is null, the link cannot be read, or the executable's path is 1024
// bytes or longer. Main thread, before any other thread starts.
int get_cmd_config_path(FilePaths *table);

// The same from a given executable path (what get_cmd_config_path reads).
// -1 when `table` or `exe_path` is null or the path is 1024 bytes or longer.
int fill_install_paths(FilePaths *table, const char *exe_path);

// 1 when `path` names a file that can be opened for reading (closed again at
// once), -1 otherwise. Any thread.
int test_path_access(const char *path);

// The program's argument rule: with exactly one argument (argc == 2) naming
// a readable file, sets home.bin_path_from_args to 1 and copies the path
// into bin_path; returns 1. That file then wins over the remembered one.
// Otherwise changes nothing and returns 0. Main thread.
int take_download_argument(int argc, char **argv);

// Binds "mainwindow" into home.main_window: title, default window icon from
// PATH_ICON ("get icon fail." when it cannot be loaded), "destroy" ends the
// main loop, "delete-event" goes to on_window_delete_event. Returns 0, or -1
// after "have no find mainwindow" when the object is missing (there would be
// no window to close, so the main loop must not run). Main thread.
int main_window_init(GtkBuilder *builder);

// Asked before the main window closes while an EVK firmware upgrade runs.
constexpr const char *kCloseDuringUpgradeText =
    "An EVK firmware upgrade is running. Closing the window stops it and can leave the EVK "
    "unusable. Close anyway?";

// Binds "version_label" into home.version_label with "Version : 2.2.1".
void version_label_init(GtkBuilder *builder);

