// The Tool menu (the secondary windows) and the Help menu (the user
// guide and About) of the main window's menu bar. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

// The text of the "User guide" dialog, with its blanks.
constexpr const char *kUserGuideText = " See the help documentation from the doc directory ";
// Response of the dialog's "Open the guide" button.
constexpr int kUserGuideOpenResponse = 1;

// Fills "menubar_tool" with "Mutiple download" (mdl_init), "Upgrade EVK"
// (upfw_init), "Global var" (var_tool_init) and "History"
// (history_window_open). Missing object: "have no
// find menubar_tool".
void menubar_tool_init(GtkBuilder *builder);

// Fills "menubar_help" with "User guide" and "About". Missing object:
// "have no find menubar_help".
void menubar_help_init(GtkBuilder *builder);

// The user guide beside the executable: <directory of tool_path>/doc/
// index.html, where tool_path is file_path.PATH_TOOL. No GTK.
std::string user_guide_path(const char *tool_path);

// "User guide": an information dialog over the main window with the text
// above, an "Open the guide" button and OK. "Open the guide" opens
// user_guide_path() in the desktop's browser, or says in a dialog that no
// guide is installed there (or why it could not be opened).
void user_guide_menuitem_activate(GtkMenuItem *item, gpointer data);

// Opens the guide as "Open the guide" does.
void user_guide_open();

// "About": the About dialog (version 2.2.1), one at a time; `about_open`
// points to home.about_open, 1 while the dialog runs.
void about_menuitem_activate(GtkMenuItem *item, gpointer about_open);
