// Memory operations of the main window: the Read, Write, Erase and Download
// buttons with their questions, and the download file chooser (with the
// listing of the same name beside a chosen image). The rules (operations,
// words, texts, the erased range) are in memory_ops_rules.h. Main thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <string>

// Binds the download file chooser "bin_path" into file_choose_btn and
// connects bin_path_changed. When the program was given a file, that file is
// taken as the download file (with its listing step) and selected. Missing
// object: "have no find file_choose".
void file_choose_btn_init(GtkBuilder *builder);

// Handler of the chooser: the chooser's file becomes widget_params.bin_path
// and the listing of the same name, when there is one, the listing file.
// A selection that names the download file already taken does nothing, so
// the chooser catching up with set_file_choose_btn_with_filename never runs
// the listing step a second time. A file that cannot be read is refused:
// the chooser goes back to the file a Download sends (or none) and a
// message says so.
void bin_path_changed(GtkFileChooser *chooser);

// Takes `path` (a file name of any length) as the download file, runs the
// listing step and makes the chooser select it. False for an empty path.
// Used by start-up and the settings.
bool set_file_choose_btn_with_filename(const std::string &path);

// Bind "read_btn", "write_btn", "erase_btn" and "dl_btn" ("have no find
// read_btn", ... when missing). A click queues the button's work on the main
// loop (so the click returns before any question shows), which turns the current selection into one
// command of the tool, asks where the operation calls for it (only Yes
// runs), and runs it with the window's controls locked; Read, Erase and
// Download follow the tool's percentage lines on the bar. A confirmed
// command that finds the device busy says so in the log.
void read_btn_init(GtkBuilder *builder);
void write_btn_init(GtkBuilder *builder);
void erase_btn_init(GtkBuilder *builder);
void dl_btn_init(GtkBuilder *builder);

// An empty widget_params.num becomes "0" and an empty widget_params.addr
// "0x0" (the entries keep showing what was typed).
void addr_num_judge_zero();
