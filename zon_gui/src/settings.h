// The main window's remembered choices: chip, size, start address, download
// file and listing file, saved when the window is closed and restored at
// the end of start-up. The file's place and form are in settings_file.h.
// Main thread only.
#pragma once

#include "settings_file.h"

// Where the file lives now: settings_paths() for file_path.PATH_APP_CONFIG
// and the user's configuration directory.
SettingsPaths config_paths();

// Saves the current choices from widget_params ("stora" included, "lst"
// and "download_bin_path" only when set), the multi-device download's
// "unlock first" switch (only when on: a file without it reads as off),
// keeping the "history" key of the file it replaces. A failure logs the warning
// "Failed to save config file: %s" and leaves the old file as it was.
// Called by the main window's "delete-event" handler.
void config_save();

// Restores the saved choices into the widgets, whose handlers update
// widget_params: chip (the first one when unknown), size (added at the
// front of the size combo when it is none of the six; kept when the file
// has none), address (its first 10 characters), download file (selected in
// the chooser, with its listing step), then the listing file, which wins
// over the download file's. Prints "History: ..." and the two path lines. A
// file that cannot be read logs "Failed to load config file: %s" and
// changes nothing. A saved path too long for its field is refused with a
// warning instead of being cut. Called once, as the last start-up step.
void config_load();

// The same with a given file, for tests.
void config_load_from(const char *path);
