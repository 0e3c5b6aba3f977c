// The whole record of one burn in a dialog: every column, the times also
// in local time, and the tool's last output lines in a text view. Main
// thread.
#pragma once

#include <gtk/gtk.h>

#include "burn_record.h"

// Shows `record` in a new dialog over `parent` and returns it; the dialog
// destroys itself when closed. Its value labels are named "record_<column>"
// (record_image_sha256, ...) and its output view "record_output_tail".
GtkWidget *history_record_dialog_show(GtkWindow *parent, const BurnRecord &record);
