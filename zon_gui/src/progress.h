// The progress bar with its 100 ms timer, the lock of the window's controls
// while a command runs (or no device is attached), and the Clear and Cancel
// buttons beside the log.
//
// The bar and the lock follow the states of home (progress_state,
// controls_state) that the main window's command and the device menu set;
// the timer shows them on the main loop. Percentage lines reach the bar one
// by one through progress_show_percent.
#pragma once

#include <gtk/gtk.h>

// Binds "progressbar" as home.progress_bar (fraction 0, text "ready") and
// starts the 100 ms progress timer once for the process. Main thread.
void progressbar_init(GtkBuilder *builder);
// Bind the Clear ("clear_btn": empties the log) and Cancel ("cancel_btn":
// kills the running command) buttons; a missing one prints "have no find
// <id>". Main thread.
void clear_btn_init(GtkBuilder *builder);
void cancle_btn_init(GtkBuilder *builder);

// The running command printed a percentage line of `value` (0 to 100): the
// bar shows it, unless the command's end is shown by then. Main thread.
void progress_show_percent(int value);
// Sets the sensitivity of the control `id` (a UI object id), except that the
// controls that the lock greys ("control_grid" and "input_line_entry") stay
// insensitive while it holds (a command runs, or no device is attached);
// what was asked for meanwhile is applied when the lock ends. Every change of
// these controls' sensitivity outside the lock goes through here. Main
// thread.
void control_set_sensitive(const char *id, bool sensitive);

// The running command printed an ordinary line: the bar pulses again. Main
// thread.
void progress_show_running();
