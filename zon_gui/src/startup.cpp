// Start-up pieces of zon_gui: install paths, the download argument, main
// window, version label.
#include "startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "evk_upgrade.h"
#include "settings.h"
#include "ui_common.h"

int fill_install_paths(FilePaths *table, const char *exe_path) {
  if (table == nullptr || exe_path == nullptr) return -1;
  if (strnlen(exe_path, PATH_TEXT_CAP) >= PATH_TEXT_CAP) return -1;
  gchar *dir = g_path_get_dirname(exe_path);
  struct Slot {
    char *dst;
    const char *name;
  } slots[] = {
      {table->PATH_APP_CONFIG, "/app_config.ini"},
      {table->PATH_TOOL, "/zon"},
      {table->PATH_UI, "/zon_gui.glade"},
      {table->PATH_ICON, "/icon/vantor_zon48.ico"},
      {table->PATH_ICON_DIR, "/icon"},
  };
  for (const Slot &slot : slots) {
    bounded_copy(slot.dst, PATH_TEXT_CAP, dir);
    bounded_append(slot.dst, PATH_TEXT_CAP, slot.name);
  }
  g_free(dir);
  return 0;
}

int get_cmd_config_path(FilePaths *table) {
  if (table == nullptr) return -1;
  char exe[PATH_TEXT_CAP];
  // readlink does not terminate; a result that fills the buffer may be cut.
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe);
  if (len < 0 || len >= static_cast<ssize_t>(sizeof exe)) return -1;
  exe[len] = '\0';
  return fill_install_paths(table, exe);
}

int take_download_argument(int argc, char **argv) {
  if (argc != 2 || argv == nullptr || test_path_access(argv[1]) != 1) return 0;
  // A cut path would name another file, so a path too long for the field is
  // refused like an unreadable one.
  if (strlen(argv[1]) >= sizeof widget_params.bin_path) return 0;
  home.bin_path_from_args = 1;
  copy_text(widget_params.bin_path, argv[1]);
  return 1;
}

int test_path_access(const char *path) {
  if (path == nullptr) return -1;
  FILE *file = fopen(path, "r");
  if (file == nullptr) return -1;
  fclose(file);
  return 1;
}

gboolean on_window_delete_event(GtkWidget *, GdkEvent *, gpointer) {
  // Closing ends the program, and with it the tool writing the EVK's
  // firmware: a half-written firmware can leave the EVK unusable.
  if (upfw_upgrade_running() &&
      msg_dialog(home.main_window != nullptr ? GTK_WINDOW(home.main_window) : nullptr,
                 kCloseDuringUpgradeText, GTK_MESSAGE_QUESTION,
                 GTK_BUTTONS_YES_NO) != GTK_RESPONSE_YES) {
    return TRUE;
  }
  config_save();
  return FALSE;
}

int main_window_init(GtkBuilder *builder) {
  home.main_window = bind_widget(builder, "mainwindow", GTK_TYPE_WINDOW);
  if (home.main_window == nullptr) return -1;
  gtk_window_set_title(GTK_WINDOW(home.main_window), "Vantor ZON");
  if (!gtk_window_set_default_icon_from_file(file_path.PATH_ICON, nullptr)) {
    printf("get icon fail.\n");
  }
  g_signal_connect(home.main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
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

