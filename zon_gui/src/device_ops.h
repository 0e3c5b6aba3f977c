// Device control buttons of the main window: Reset, Unlock, Activate, PC,
// Var, Run, Pause, Step, Start and Stall, and the auto-unlock check button.
// Each click sends one command of the tool to the selected device, without a
// question; the words come from device_ops_rules.h. Main thread only.
#pragma once

#include <gtk/gtk.h>

// Bind each button by its object id ("reset_btn", ...; a missing one prints
// "have no find <id>"), set its tooltip and connect its click. Reset, PC,
// Run, Pause, Step, Start and Stall leave the window usable while their
// command runs; Activate and Var lock it until the end.
void reset_btn_init(GtkBuilder *builder);
void unlock_btn_init(GtkBuilder *builder);
void active_btn_init(GtkBuilder *builder);
void pc_btn_init(GtkBuilder *builder);
void var_btn_init(GtkBuilder *builder);
void run_btn_init(GtkBuilder *builder);
void pause_btn_init(GtkBuilder *builder);
void step_btn_init(GtkBuilder *builder);
void start_btn_init(GtkBuilder *builder);
void stall_btn_init(GtkBuilder *builder);

// "auto_unlock_btn": starts unchecked together with widget_params.auto_unlock
// (whatever the UI definition says, so that the box and the "-f" it stands
// for always agree), with its tooltip; its "toggled" goes to output_state.
// Missing: "have no find auto_unlock_btn".
void auto_unlock_btn_init(GtkBuilder *builder);

// "toggled" handler: widget_params.auto_unlock follows the box.
void output_state(GtkToggleButton *button, gpointer data);
