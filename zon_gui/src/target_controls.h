// The four combos that say what the next command works on: chip, connection
// mode, memory kind and size. They write the choice into widget_params, fill
// in the chip's default address and SWS setting, and switch the sensitivity
// of the window's controls by the chip/mode table. Main thread only.
#pragma once

#include <gtk/gtk.h>

// Bind and fill the combos at start-up (order: chip, mode, size, memory kind).
// A missing object prints its "have no find ..." line and is skipped.
void chip_combo_init(GtkBuilder *builder);
void mode_combo_init(GtkBuilder *builder);
void num_combo_init(GtkBuilder *builder);
void storation_combo_init(GtkBuilder *builder);

// "changed" handlers. `addr_entry` is the address entry (may be null).
void chip_combo_changed(GtkComboBox *combo, gpointer addr_entry);
void mode_combo_changed(GtkComboBox *combo, gpointer data);
void storation_combo_changed(GtkComboBox *combo, gpointer addr_entry);
void num_combo_changed(GtkComboBox *combo, gpointer data);

// Shows in the mode combo the mode that the latest scan pass offered (one
// that changed the set of EVKs), when it differs from the current one, and
// says in the log once why the mode changed. A mode chosen by hand after the
// offer wins over it. Without the combo the mode is set directly. Main
// thread (the device menu timer and start-up call it).
void mode_combo_follow_scan();

// Applies the sensitivity table for (chip row, connection mode index); a mode
// other than 0 or 1 changes nothing.
void new_widget_control(int chip_index, int mode_index);
