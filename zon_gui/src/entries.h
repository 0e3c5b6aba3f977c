// The main window's entries: address, SWS with its button, the command input
// line, and the start/stall entries. Each binder looks its object up in the
// builder (a missing one prints "have no find <id>" and is skipped), sets the
// start-up text and connects the handlers. Main thread only.
#pragma once

#include <gtk/gtk.h>

// "sws_value": text "b0 05 b0 05", mirrored into widget_params.sws_value.
void sws_value_init(GtkBuilder *builder);
// "sws_btn": a click runs CHIP "sws" and the SWS words on the selected device.
void sws_btn_init(GtkBuilder *builder);
// "addr_entry": text "0x0000", mirrored into widget_params.addr.
void addr_entry_init(GtkBuilder *builder);
// "input_line_entry": mirrored into widget_params.input_line; Enter runs
// "./zon ARGS..." as the tool with ARGS, anything else is refused in the log.
// Every line entered joins the history (command_history.h), kept in
// "command_history" beside the settings file (config_paths(), so
// file_path.PATH_APP_CONFIG is set first) and read here: Up and Down walk
// it, Escape empties the line.
void input_line_entry_init(GtkBuilder *builder);
// "start_entry" ("602 88") and "stall_entry" ("602 06"); read by their buttons.
void start_stall_entry_btn_init(GtkBuilder *builder);
