// Closing the main window while work runs. A close ends the program, and
// with it every child of the tool: a download cut at its next output line
// can leave a chip half-written. So a close while a main-window command, a
// multi-device batch or an EVK upgrade runs first asks, naming what runs.
// Yes stops it all the way Cancel does (each child with its process group,
// the ends logged) and the window closes once every child has been reaped;
// No leaves everything running. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

// The question for a close while `running` runs (one line per item, as the
// windows name them). An EVK upgrade alone keeps its own warning,
// kCloseDuringUpgradeText. No GTK.
std::string close_question(const std::vector<std::string> &running, bool upgrade_running);

// "delete-event" handler of the main window (its close button): asks as
// above when work runs and keeps the window open (returns TRUE) unless the
// answer is Yes; then stops the work and closes the window when the last
// child is gone. With nothing running it saves the settings (config_save)
// and returns FALSE so that the window closes.
gboolean on_window_delete_event(GtkWidget *widget, GdkEvent *event, gpointer data);

// True from a Yes until the window is gone (the work is being stopped).
bool closing_in_progress();
