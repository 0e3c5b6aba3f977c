// Start-up pieces of zon_gui: install paths, the download argument, main
// window, version label.
#include "startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "closing.h"
#include "settings.h"
#include "ui_common.h"

// Locates the installed files relative to the executable, so the start directory doesn't matter,
// and sets up the main window and its version label. get_cmd_config_path resolves the running
// program's path and leaves the joining to fill_install_paths. main_window_init reads the icon
// path from the global file_path, so that table must be filled first. Results land in the shared
// home and widget_params.
int fill_install_paths(FilePaths *table, const char *exe_path) {
  if (table == nullptr || exe_path == nullptr) return -1;
  gchar *dir = g_path_get_dirname(exe_path);
  // Copied before dir is freed; "/opt/zon/zon_gui" gives the base "/opt/zon" and so
  // "/opt/zon/app_config.ini".
  std::string base = dir;
  g_free(dir);
  table->PATH_APP_CONFIG = base + "/app_config.ini";
  table->PATH_TOOL = base + "/zon";
  table->PATH_UI = base + "/zon_gui.glade";
  table->PATH_ICON = base + "/icon/vantor_zon48.ico";
  table->PATH_ICON_DIR = base + "/icon";
  return 0;
}

int get_cmd_config_path(FilePaths *table) {
  if (table == nullptr) return -1;
  gchar *exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return -1;
  int result = fill_install_paths(table, exe);
  g_free(exe);
  return result;
}

int take_download_argument(int argc, char **argv) {
  // The argc test comes first, so argv[1] is read only when it exists.
  if (argc != 2 || argv == nullptr || test_path_access(argv[1]) != 1) return 0;
  home.bin_path_from_args = 1;
  widget_params.bin_path = argv[1];
  return 1;
}

int test_path_access(const char *path) {
  if (path == nullptr) return -1;
  FILE *file = fopen(path, "r");
  if (file == nullptr) return -1;
  fclose(file);
  return 1;
}

int main_window_init(GtkBuilder *builder) {
  home.main_window = bind_widget(builder, "mainwindow", GTK_TYPE_WINDOW);
  if (home.main_window == nullptr) return -1;
  gtk_window_set_title(GTK_WINDOW(home.main_window), "Vantor ZON");
  // A missing icon is only reported; start-up goes on.
  if (!gtk_window_set_default_icon_from_file(file_path.PATH_ICON.c_str(), nullptr)) {
    printf("get icon fail.\n");
  }
  g_signal_connect(home.main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // GTK emits this before "destroy", and a handler that returns TRUE keeps the window open.
  g_signal_connect(home.main_window, "delete-event", G_CALLBACK(on_window_delete_event),
                   nullptr);
  return 0;
}

void version_label_init(GtkBuilder *builder) {
  home.version_label = bind_widget(builder, "version_label", GTK_TYPE_LABEL);
  if (home.version_label == nullptr) return;
  gchar *text = g_strdup_printf("Version : %s", ZON_VERSION_TEXT);
  gtk_label_set_text(GTK_LABEL(home.version_label), text);
  g_free(text);
}

