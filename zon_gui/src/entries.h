// The main window's entries: address, SWS with its button, the command input
// line, and the start/stall entries with their buttons. Main thread only.
#pragma once

#include <gtk/gtk.h>

void sws_value_init(GtkBuilder *builder);
void sws_btn_init(GtkBuilder *builder);
void addr_entry_init(GtkBuilder *builder);
void input_line_entry_init(GtkBuilder *builder);
void start_stall_entry_btn_init(GtkBuilder *builder);
