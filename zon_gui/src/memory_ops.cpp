// Memory operations of the main window: the download file chooser.
#include "memory_ops.h"

#include <cstring>

#include "app_state.h"
#include "listing.h"
#include "ui_common.h"

// The download file and its listing step, without touching the chooser.
static bool take_download_file(const char *path) {
  if (path == nullptr || path[0] == '\0') return false;
  // A cut path would name another file.
  if (strlen(path) >= sizeof widget_params.bin_path) return false;
  copy_text(widget_params.bin_path, path);
  lst_follow_download_image(widget_params.bin_path);
  return true;
}

void bin_path_changed(GtkFileChooser *chooser) {
  gchar *path = gtk_file_chooser_get_filename(chooser);
  if (path != nullptr && strcmp(path, widget_params.bin_path) != 0) take_download_file(path);
  g_free(path);
}

bool set_file_choose_btn_with_filename(const char *path) {
  if (!take_download_file(path)) return false;
  if (file_choose_btn != nullptr) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(file_choose_btn), widget_params.bin_path);
  }
  return true;
}

void file_choose_btn_init(GtkBuilder *builder) {
  file_choose_btn =
      bind_widget(builder, "bin_path", GTK_TYPE_FILE_CHOOSER, "have no find file_choose");
  if (file_choose_btn == nullptr) return;
  // "file-set" is the user's choice; "selection-changed" also follows a
  // file selected by the program once the chooser has loaded its folder.
  g_signal_connect(file_choose_btn, "file-set", G_CALLBACK(bin_path_changed), nullptr);
  g_signal_connect(file_choose_btn, "selection-changed", G_CALLBACK(bin_path_changed), nullptr);
  if (home.bin_path_from_args == 1) {
    // The argument was copied into bin_path already; clear it so that the
    // listing step runs for it too.
    char given[PATH_TEXT_CAP];
    copy_text(given, widget_params.bin_path);
    widget_params.bin_path[0] = '\0';
    set_file_choose_btn_with_filename(given);
  }
}
