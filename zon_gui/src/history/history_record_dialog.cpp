// The record dialog: a grid of names and selectable values, and the output
// tail in a monospace view.
#include "history_record_dialog.h"

#include <string>

#include "history_query.h"

namespace {

// What each column is called in the dialog.
const char *const kColumnTitles[BURN_COLUMN_COUNT] = {
    "Record",      "Started",      "Ended",        "Station",      "Source",
    "EVK bus",     "EVK address",  "EVK vendor ID", "EVK product ID", "EVK product",
    "EVK serial",  "Chip",         "Operation",    "Address",      "Image",
    "Image size",  "Image SHA-256", "Serial rule",  "Serial value", "Result",
    "End of run",  "Exit status",  "Output",
};

// Starts from the field as burn_record_field gives it, an integer in decimal or a text as stored,
// and lets the switch decorate or replace it by column. A column without a case of its own is
// shown unchanged.
std::string shown_value(const BurnRecord &record, int column) {
  BurnField field = burn_record_field(record, column);
  std::string text = field.is_integer ? std::to_string(field.integer) : std::string(field.text);
  switch (column) {
    case COL_STARTED_AT:
    case COL_ENDED_AT:
      return text + "  (" + history_local_time(text) + " local)";
    case COL_EVK_VID:
    case COL_EVK_PID: {
      // The digits are padded to four, so 291 reads 0x0123. Sixteen bytes hold the longest result,
      // "0x" with eight digits and the terminator.
      char hex[16];
      snprintf(hex, sizeof hex, "0x%04x", unsigned(field.integer));
      return hex;
    }
    case COL_IMAGE_SIZE:
      return text + " bytes";
    // A negative status means that no exit status is known: store_serial_placeholder() puts -1
    // into a reserved row, which reads "none" here until the row is completed.
    case COL_EXIT_STATUS:
      return field.integer < 0 ? "none" : text;
    // An empty text becomes "-", so that the row still shows a value beside its name.
    default:
      return text.empty() ? "-" : text;
  }
}

// `row` is the line of the grid and `column` the record's column. They are passed separately
// because the caller leaves a column out, and the grid must have no gap there.
void add_row(GtkGrid *grid, int row, int column, const BurnRecord &record) {
  GtkWidget *name = gtk_label_new(kColumnTitles[column]);
  gtk_widget_set_halign(name, GTK_ALIGN_END);
  gtk_widget_set_valign(name, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(name), "dim-label");
  // GTK labels take UTF-8 only, so the text passes through history_valid_text() first.
  GtkWidget *value = gtk_label_new(history_valid_text(shown_value(record, column)).c_str());
  gtk_widget_set_name(value, (std::string("record_") + burn_column_name(column)).c_str());
  gtk_label_set_selectable(GTK_LABEL(value), TRUE);
  gtk_label_set_xalign(GTK_LABEL(value), 0);
  gtk_label_set_line_wrap(GTK_LABEL(value), TRUE);
  // Breaking inside a word is allowed because a long path may have no space to break at.
  gtk_label_set_line_wrap_mode(GTK_LABEL(value), PANGO_WRAP_WORD_CHAR);
  // A wrapping label asks for the height of its narrowest form unless it
  // is given a width: the dialog would grow past the screen.
  gtk_label_set_width_chars(GTK_LABEL(value), 66);
  gtk_label_set_max_width_chars(GTK_LABEL(value), 66);
  gtk_widget_set_hexpand(value, TRUE);
  gtk_grid_attach(grid, name, 0, row, 1, 1);
  gtk_grid_attach(grid, value, 1, row, 1, 1);
}

// Builds the read-only view inside a scrolled window and returns the outer widget, which is the
// one to pack.
GtkWidget *output_view(const BurnRecord &record) {
  GtkWidget *view = gtk_text_view_new();
  gtk_widget_set_name(view, "record_output_tail");
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 6);
  std::string text = history_valid_text(record.output_tail);
  // The length is in bytes, not characters. The buffer keeps its own copy, so `text` may end with
  // this function.
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(),
                           int(text.size()));
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), 180);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  return scrolled;
}

}  // namespace

// The widgets copy every text while they are built, so `record` need not outlive the call. The
// dialog is not modal: the parent stays usable and several records can be open side by side.
GtkWidget *history_record_dialog_show(GtkWindow *parent, const BurnRecord &record) {
  std::string title = "Burn " + std::to_string(record.id);
  GtkWidget *dialog = gtk_dialog_new_with_buttons(title.c_str(), parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                  "_Close", GTK_RESPONSE_CLOSE, NULL);
  gtk_widget_set_name(dialog, "history_record_dialog");
  gtk_window_set_default_size(GTK_WINDOW(dialog), 720, 640);
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  int row = 0;
  for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
    // The output tail is left to the text view below. `row` advances only when a line is added, so
    // the grid stays dense.
    if (column != COL_OUTPUT_TAIL) add_row(GTK_GRID(grid), row++, column, record);
  }
  GtkWidget *output_title = gtk_label_new("Last lines of the tool's output");
  gtk_widget_set_halign(output_title, GTK_ALIGN_START);
  GtkWidget *box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 8);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), output_title, FALSE, FALSE, 0);
  // Only this child expands: a taller dialog gives its extra height to the output, while the grid
  // keeps its natural size.
  gtk_box_pack_start(GTK_BOX(box), output_view(record), TRUE, TRUE, 0);
  // The Close button and the window's own close control both emit "response". The handler receives
  // the dialog as its first argument, which is what gtk_widget_destroy() needs.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
  return dialog;
}
