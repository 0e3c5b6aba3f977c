// Memory operations of the main window: the download file chooser (and,
// with it, the listing of the same name beside a chosen image). Main thread
// only.
#pragma once

#include <gtk/gtk.h>

// Binds the download file chooser "bin_path" into file_choose_btn and
// connects bin_path_changed. When the program was given a file, that file is
// taken as the download file (with its listing step) and selected. Missing
// object: "have no find file_choose".
void file_choose_btn_init(GtkBuilder *builder);

// Handler of the chooser: the chooser's file becomes widget_params.bin_path
// and the listing of the same name, when there is one, the listing file.
// A selection that names the download file already taken does nothing, so
// the chooser catching up with set_file_choose_btn_with_filename never runs
// the listing step a second time.
void bin_path_changed(GtkFileChooser *chooser);

// Takes `path` as the download file: copies it into widget_params.bin_path
// (refused, returning false, when it does not fit), runs the listing step
// and makes the chooser select it. Used by start-up and the settings.
bool set_file_choose_btn_with_filename(const char *path);
