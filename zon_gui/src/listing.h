// The window's one listing file (the ".lst" that belongs to a firmware
// image): accepting a path, following a chosen download image to the
// listing of the same name beside it, and the command line's hint that
// shows the listing while "Use .lst" is on. The File menu that sets it is
// built here as well. Main thread only (the GTK-free helpers excepted).
#pragma once

#include <cstddef>
#include <string>

#include <gtk/gtk.h>

// 1 when `path` ends in ".lst" (case-sensitive, as the tool expects).
bool lst_has_listing_ending(const char *path);

// The listing that belongs to the download image `bin_path`: the path with
// its ".bin" ending (case-sensitive) replaced by ".lst". Empty when the path
// does not end in ".bin". No GTK.
std::string lst_candidate_for_image(const char *bin_path);

// Takes `path` as the listing file: a path without the ".lst" ending logs
// "File does not end with .lst: %s", a missing file "File does not exist:
// %s", and both return 0 with nothing changed. Otherwise it becomes
// widget_params.lst_path, shows as the command line's hint, checks "Use
// .lst" (when the menu exists) and 1 is returned.
int load_lst_path(const std::string &path);

// The listing step of a new download image: when `bin_path` ends in ".bin"
// and the file of the same name with ".lst" can be read, it is taken with
// load_lst_path and true is returned. Otherwise nothing changes.
bool lst_follow_download_image(const std::string &bin_path);

// Sets the command line entry's hint to the file name `file_name` (shown by
// its display name), or to "./zon help" when it is null. Does nothing
// before the entry exists.
void commandline_input_line_entry(const char *file_name);

// Builds the File menu under "menubar_file": "Open .lst" (with its tooltip)
// and the check item "Use .lst", kept in lst_check_menuitem, unchecked.
// Missing object: "have no find menubar_file". Call after the command line
// entry is bound.
void menubar_file_init(GtkBuilder *builder);

// What "Open .lst" does with the file chosen in its dialog. A name without
// the ".lst" ending prints "please select *.lst file!" in the log, empties
// widget_params.lst_path, puts back the hint "./zon help" and logs "File
// does not end with .lst: %s"; "Use .lst" keeps its state. Otherwise the name becomes lst_path and "Use .lst" is checked; the hint
// shows the new path at once, also when the item was checked already.
void lst_take_chosen_file(const char *name);

// "activate" handler of "Open .lst": runs the "open *.lst file" dialog over
// the main window and hands an accepted file to lst_take_chosen_file.
// `check_item` is the "Use .lst" item (unused: lst_check_menuitem is it).
void lst_menuitem_activate(GtkMenuItem *item, gpointer check_item);

// "toggled" handler of "Use .lst": checked sets home.use_lst and shows
// lst_path as the hint; unchecked clears it and shows "./zon help".
void lst_check_menuitem_toggled(GtkCheckMenuItem *item, gpointer data);
