// The variable viewer window: thin glue over the line reader (var_lines),
// the edit rules (var_edit) and the command runs (var_job).
#include "var_viewer.h"

#include <gtk/gtk.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "app_state.h"
#include "device_list.h"
#include "main_command.h"
#include "text_parse.h"
#include "ui_common.h"
#include "var_edit.h"
#include "var_job.h"
#include "var_lines.h"

namespace {

enum VarColumn {
  COL_ADDRESS,
  COL_LENGTH,
  COL_VALUE,
  COL_NAME,
  COL_EDITABLE,   // the value cell can be edited (1 to 4 bytes)
  COL_TOOLTIP,    // why it cannot, for the other rows
  COL_COUNT,
};

const char kNotEditableTip[] = "Only variables of 1 to 4 bytes can be edited";

// Where a list of rows came from; a write goes to the same place.
struct VarSource {
  CommandDevice dev = {};
  bool usb = false;
  char chip[TINY_TEXT_CAP] = {};
};

struct VarOp;
struct VarFill;

struct VarViewer {
  GtkWidget *window = nullptr;
  GtkWidget *refresh_btn = nullptr;
  GtkWidget *path_label = nullptr;
  GtkWidget *status_label = nullptr;
  GtkWidget *tree = nullptr;
  GtkListStore *store = nullptr;  // the view's model; the view owns it
  bool have_source = false;       // rows have been read at least once
  VarSource source;
  VarOp *op = nullptr;            // the command running for this window
  VarFill *fill = nullptr;        // the rows of a read on their way into the view
};

// The rows of a finished read going into a new model.
struct VarFill {
  std::vector<VarRow> rows;
  size_t next = 0;               // the first row not yet in `store`
  GtkListStore *store = nullptr; // owned until it is shown
  VarSource source;
  guint idle = 0;
};

// One read or write. It outlives its window when that closes first: the job
// still reports its end here, and `viewer` is then null.
struct VarOp {
  VarViewer *viewer = nullptr;
  VarJob *job = nullptr;
  bool is_read = false;
  VarSource source;          // read: where the rows come from
  VarLineReader reader;      // read: the rows so far
  GtkTreeRowReference *row = nullptr;  // write: the edited row
  char old_value[VAR_WORD_CAP] = {};
  char new_value[VAR_VALUE_CAP] = {};
  char name[VAR_WORD_CAP] = {};
};

void free_op(VarOp *op) {
  if (op->row) gtk_tree_row_reference_free(op->row);
  delete op;
}

// GTK shows only UTF-8; the tool's bytes are passed on as they came
// wherever they are valid.
std::string shown_text(const char *text) {
  if (text == nullptr) return std::string();
  if (g_utf8_validate(text, -1, nullptr)) return text;
  gchar *valid = g_utf8_make_valid(text, -1);
  std::string shown = valid;
  g_free(valid);
  return shown;
}

void set_status(VarViewer *v, const std::string &text) {
  gtk_label_set_text(GTK_LABEL(v->status_label), shown_text(text.c_str()).c_str());
}

// Refresh waits while a command runs or the rows of a read are being shown.
void update_refresh(VarViewer *v) {
  gtk_widget_set_sensitive(v->refresh_btn, v->op == nullptr && v->fill == nullptr);
}

void set_busy(VarViewer *v, VarOp *op) {
  v->op = op;
  update_refresh(v);
}

std::string busy_text() {
  std::string text = kDeviceBusyText;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string format(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
std::string format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  gchar *text = g_strdup_vprintf(fmt, ap);
  va_end(ap);
  std::string result = text;
  g_free(text);
  return result;
}

// Says why a command did not start; true when it did.
bool report_start(VarViewer *v, VarJobStart started, const char *what) {
  if (started == VAR_JOB_STARTED) return true;
  if (started == VAR_JOB_DEVICE_BUSY) {
    printf("trylock dev mutex fail\n");
    set_status(v, busy_text() + format("; nothing was %s.", what));
  } else {
    set_status(v, format("The tool could not be started (%s); nothing was %s.",
                         display_file_name(file_path.PATH_TOOL).c_str(), what));
  }
  return false;
}

// --- reading ---

GtkListStore *new_store() {
  return gtk_list_store_new(COL_COUNT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                            G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING);
}

// The tooltip of a row that cannot be edited: its whole value and why (the
// view reads tooltips as markup).
gchar *not_editable_tip(const std::string &value) {
  gchar *escaped = g_markup_escape_text(value.c_str(), -1);
  gchar *tip = g_strconcat(escaped, "\n", kNotEditableTip, nullptr);
  g_free(escaped);
  return tip;
}

void add_row(GtkListStore *store, const VarRow &row) {
  bool editable = var_length_editable(row.length);
  std::string value = shown_text(row.value);
  gchar *tip = editable ? nullptr : not_editable_tip(value);
  GtkTreeIter iter;
  gtk_list_store_insert_with_values(
      store, &iter, -1, COL_ADDRESS, shown_text(row.address).c_str(), COL_LENGTH,
      shown_text(row.length).c_str(), COL_VALUE, value.c_str(), COL_NAME,
      shown_text(row.name).c_str(), COL_EDITABLE, editable, COL_TOOLTIP, tip, -1);
  g_free(tip);
}

// The rows of a successful read replace the list. They go into a new model
// that is not shown yet (sparing the view an update per row), a slice of
// the main loop's time at a time, so thousands of rows never hold it long.
// The old model is emptied the same way once the view has let it go
// (list_store_release_gradually).
constexpr gint64 kSliceUs = 8000;

// True once the slice's time is used up; looked at every 256 rows.
bool slice_over(size_t done, gint64 end) {
  return (done & 255) == 0 && g_get_monotonic_time() > end;
}

void show_filled(VarViewer *v) {
  VarFill *fill = v->fill;
  list_store_release_gradually(v->store);
  gtk_tree_view_set_model(GTK_TREE_VIEW(v->tree), GTK_TREE_MODEL(fill->store));
  v->store = fill->store;  // the view holds it now
  v->source = fill->source;
  v->have_source = true;
  size_t count = fill->rows.size();
  set_status(v, format("%zu variable%s read from bus %u device %u (%s).", count,
                       count == 1 ? "" : "s", fill->source.dev.bus, fill->source.dev.device,
                       fill->source.chip));
  g_object_unref(fill->store);
  delete fill;
  v->fill = nullptr;
  update_refresh(v);
}

gboolean fill_slice(gpointer data) {
  auto *v = static_cast<VarViewer *>(data);
  VarFill *fill = v->fill;
  gint64 end = g_get_monotonic_time() + kSliceUs;
  while (fill->next < fill->rows.size()) {
    add_row(fill->store, fill->rows[fill->next++]);
    if (slice_over(fill->next, end)) return G_SOURCE_CONTINUE;
  }
  fill->idle = 0;
  show_filled(v);
  return G_SOURCE_REMOVE;
}

void start_fill(VarViewer *v, VarOp *op) {
  auto *fill = new VarFill;
  fill->rows = std::move(op->reader.rows);
  fill->source = op->source;
  fill->store = new_store();
  v->fill = fill;
  fill->idle = g_idle_add(fill_slice, v);
  update_refresh(v);
}

void drop_fill(VarViewer *v) {
  if (v->fill == nullptr) return;
  if (v->fill->idle) g_source_remove(v->fill->idle);
  g_object_unref(v->fill->store);
  delete v->fill;
  v->fill = nullptr;
}

bool read_output(const char *piece, size_t len, void *data) {
  VarLineReader *reader = &static_cast<VarOp *>(data)->reader;
  size_t before = reader->rows.size();
  var_lines_feed(reader, piece, len);
  return reader->rows.size() > before;
}

void read_ended(const VarJobEnd *end, void *data) {
  auto *op = static_cast<VarOp *>(data);
  VarViewer *v = op->viewer;
  if (v != nullptr) {
    set_busy(v, nullptr);
    if (var_job_succeeded(end)) {
      var_lines_finish(&op->reader);
      start_fill(v, op);
    } else {
      printf("get var info fail\n");
      bool kept = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(v->store), nullptr) > 0;
      set_status(v, "The read failed (" + var_job_failure_text(end) + ")." +
                        (kept ? " The rows shown are from the previous read." : ""));
    }
  }
  free_op(op);
}

const VarJobHandlers kReadHandlers = {read_output, read_ended};

// Reads with the main window's current listing, device and chip. The rows
// shown stay until a read succeeds.
void var_start_read(VarViewer *v) {
  if (v->op || v->fill) return;
  const std::string listing = widget_params.lst_path;
  gtk_label_set_text(GTK_LABEL(v->path_label), display_file_name(listing).c_str());
  if (listing.empty()) {
    set_status(v, "please select .lst file!");
    return;
  }
  EvkLink device = {};
  if (!link_copy_n(evk_link, home.dev_index, &device)) {
    printf(" No devices found ! \n");
    set_status(v, "No devices found: plug in an EVK or choose one in the Device menu.");
    return;
  }
  auto *op = new VarOp;
  op->viewer = v;
  op->is_read = true;
  op->source.dev = CommandDevice{device.bus, device.device};
  op->source.usb = conn_mode_is_usb();
  copy_text(op->source.chip, widget_params.chip);
  char **words = var_read_words(file_path.PATH_TOOL.c_str(), op->source.chip, listing.c_str(),
                                op->source.dev, op->source.usb);
  VarJobStart started = var_job_start(words, &kReadHandlers, op, &op->job);
  g_strfreev(words);
  if (!report_start(v, started, "read")) {
    if (started == VAR_JOB_DEVICE_BUSY) printf("get var info fail\n");
    free_op(op);
    return;
  }
  set_busy(v, op);
  set_status(v, "Reading...");
}

void var_refresh_clicked(GtkButton *, gpointer data) {
  var_start_read(static_cast<VarViewer *>(data));
}

// --- writing ---

bool device_attached(const CommandDevice &dev) {
  DeviceListGuard guard(device_list_mutex());
  return link_find(evk_link, dev.bus, dev.device) != nullptr;
}

// Puts the value read before back into the edited cell, unless the list has
// been replaced or the cell changed since.
void restore_old_value(VarViewer *v, VarOp *op) {
  if (!gtk_tree_row_reference_valid(op->row)) return;
  if (gtk_tree_row_reference_get_model(op->row) != GTK_TREE_MODEL(v->store)) return;
  GtkTreePath *path = gtk_tree_row_reference_get_path(op->row);
  GtkTreeIter iter;
  if (gtk_tree_model_get_iter(GTK_TREE_MODEL(v->store), &iter, path)) {
    gchar *shown = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(v->store), &iter, COL_VALUE, &shown, -1);
    if (g_strcmp0(shown, op->new_value) == 0) {
      gtk_list_store_set(v->store, &iter, COL_VALUE, shown_text(op->old_value).c_str(), -1);
    }
    g_free(shown);
  }
  gtk_tree_path_free(path);
}

void write_ended(const VarJobEnd *end, void *data) {
  auto *op = static_cast<VarOp *>(data);
  VarViewer *v = op->viewer;
  if (v != nullptr) {
    set_busy(v, nullptr);
    if (var_job_succeeded(end)) {
      set_status(v, format("%s set to %s.", op->name, op->new_value));
    } else {
      restore_old_value(v, op);
      set_status(v, format("Writing %s failed (%s). It shows the value read before; "
                           "Refresh to see the chip's value.",
                           op->name, var_job_failure_text(end).c_str()));
    }
  }
  free_op(op);
}

const VarJobHandlers kWriteHandlers = {nullptr, write_ended};

// The diagnostics on standard output that go with the status line.
void print_refusal(VarEditVerdict verdict) {
  if (verdict == VAR_EDIT_TOO_BIG_VAR) printf("the var is unsupported to edited\n");
  if (verdict == VAR_EDIT_TOO_LONG) printf("value too long\n");
  if (verdict == VAR_EDIT_BAD_LENGTH) printf("invail len\n");
}

void var_start_write(VarViewer *v, GtkTreeIter *iter, const char *address, const char *name,
                     const char *old_value, const VarEditPlan &plan) {
  if (v->op || v->fill) {
    set_status(v, busy_text() + "; nothing was written.");
    return;
  }
  if (!device_attached(v->source.dev)) {
    set_status(v, format("The device this list was read from (bus %u device %u) is not "
                         "attached any more; nothing was written. Refresh to read again.",
                         v->source.dev.bus, v->source.dev.device));
    return;
  }
  auto *op = new VarOp;
  op->viewer = v;
  copy_text(op->old_value, old_value);
  copy_text(op->new_value, plan.value);
  copy_text(op->name, name);
  GtkTreePath *path = gtk_tree_model_get_path(GTK_TREE_MODEL(v->store), iter);
  op->row = gtk_tree_row_reference_new(GTK_TREE_MODEL(v->store), path);
  gtk_tree_path_free(path);
  char **words = var_write_words(file_path.PATH_TOOL.c_str(), v->source.chip, address, plan,
                                 v->source.dev, v->source.usb);
  VarJobStart started = var_job_start(words, &kWriteHandlers, op, &op->job);
  g_strfreev(words);
  if (!report_start(v, started, "written")) {
    free_op(op);
    return;
  }
  set_busy(v, op);
  gtk_list_store_set(v->store, iter, COL_VALUE, plan.value, -1);
  set_status(v, format("Writing %s...", name));
}

void var_value_edited(GtkCellRendererText *, gchar *path, gchar *typed, gpointer data) {
  auto *v = static_cast<VarViewer *>(data);
  GtkTreeModel *model = GTK_TREE_MODEL(v->store);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter_from_string(model, &iter, path)) return;
  gchar *address = nullptr, *length = nullptr, *value = nullptr, *name = nullptr;
  gtk_tree_model_get(model, &iter, COL_ADDRESS, &address, COL_LENGTH, &length, COL_VALUE, &value,
                     COL_NAME, &name, -1);
  VarEditPlan plan = var_edit_plan(length, value, typed);
  if (plan.verdict == VAR_EDIT_WRITE) {
    var_start_write(v, &iter, address, name, value, plan);
  } else if (plan.verdict != VAR_EDIT_UNCHANGED) {
    print_refusal(plan.verdict);
    set_status(v, var_edit_refusal(plan, name, typed, length));
  }
  g_free(address);
  g_free(length);
  g_free(value);
  g_free(name);
}

// --- the window ---

void add_column(VarViewer *v, const char *title, int column, int width) {
  GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
  // A value or name wider than its column ends in "..." rather than being
  // cut off silently; the tooltip of a long value shows it whole.
  g_object_set(renderer, "ellipsize", PANGO_ELLIPSIZE_END, NULL);
  GtkTreeViewColumn *col =
      gtk_tree_view_column_new_with_attributes(title, renderer, "text", column, nullptr);
  if (column == COL_VALUE) {
    gtk_tree_view_column_add_attribute(col, renderer, "editable", COL_EDITABLE);
    gtk_tree_view_column_add_attribute(col, renderer, "sensitive", COL_EDITABLE);
    g_signal_connect(renderer, "edited", G_CALLBACK(var_value_edited), v);
  }
  gtk_tree_view_column_set_resizable(col, TRUE);
  gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(col, width);
  gtk_tree_view_append_column(GTK_TREE_VIEW(v->tree), col);
}

void var_treeview_init(VarViewer *v) {
  v->store = new_store();
  v->tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(v->store));
  g_object_unref(v->store);
  gtk_widget_set_name(v->tree, "var_tree");
  add_column(v, "addr", COL_ADDRESS, 150);
  add_column(v, "length", COL_LENGTH, 80);
  add_column(v, "value", COL_VALUE, 150);
  add_column(v, "name", COL_NAME, 150);
  // Every column has a fixed width and every row one line of text, so the
  // view may skip measuring each row: a list of thousands shows at once.
  gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(v->tree), TRUE);
  gtk_tree_view_set_tooltip_column(GTK_TREE_VIEW(v->tree), COL_TOOLTIP);
}

GtkWidget *var_header(VarViewer *v) {
  GtkWidget *header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_top(header, 5);
  gtk_widget_set_margin_bottom(header, 5);
  v->refresh_btn = btn_init_png("Refresh", nullptr);
  gtk_widget_set_name(v->refresh_btn, "var_refresh_btn");
  g_signal_connect(v->refresh_btn, "clicked", G_CALLBACK(var_refresh_clicked), v);
  v->path_label = gtk_label_new(nullptr);
  gtk_widget_set_name(v->path_label, "var_path_label");
  gtk_label_set_ellipsize(GTK_LABEL(v->path_label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(v->path_label), 0.0f);
  gtk_widget_set_hexpand(v->path_label, TRUE);
  gtk_box_pack_start(GTK_BOX(header), v->refresh_btn, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(header), v->path_label, TRUE, TRUE, 0);
  return header;
}

GtkWidget *var_status_line(VarViewer *v) {
  v->status_label = gtk_label_new(nullptr);
  gtk_widget_set_name(v->status_label, "var_status_label");
  gtk_label_set_xalign(GTK_LABEL(v->status_label), 0.0f);
  // A failure ends with the tool's own last line, which may be long: it
  // wraps onto a few lines before it is cut.
  gtk_label_set_line_wrap(GTK_LABEL(v->status_label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(v->status_label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_lines(GTK_LABEL(v->status_label), 3);
  gtk_label_set_ellipsize(GTK_LABEL(v->status_label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_margin_start(v->status_label, 6);
  gtk_widget_set_margin_end(v->status_label, 6);
  gtk_widget_set_margin_top(v->status_label, 3);
  gtk_widget_set_margin_bottom(v->status_label, 3);
  return v->status_label;
}

// The window goes; a write it started runs to its end, a read is killed.
// Either way the job gives its EVK back and frees its record. The
// rows are freed a slice at a time, like those a Refresh replaces.
void var_win_destroyed(GtkWidget *, gpointer data) {
  auto *v = static_cast<VarViewer *>(data);
  drop_fill(v);
  list_store_release_gradually(v->store);
  if (v->op) {
    v->op->viewer = nullptr;
    if (v->op->is_read) var_job_stop(v->op->job);
  }
  delete v;
}

}  // namespace

void var_tool_init() {
  auto *v = new VarViewer;
  var_treeview_init(v);

  v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(v->window), "global var");
  if (home.main_window) {
    gtk_window_set_transient_for(GTK_WINDOW(v->window), GTK_WINDOW(home.main_window));
  }
  gtk_window_set_position(GTK_WINDOW(v->window), GTK_WIN_POS_CENTER_ON_PARENT);
  g_signal_connect(v->window, "destroy", G_CALLBACK(var_win_destroyed), v);
  close_on_escape(v->window);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(v->window), box);
  gtk_box_pack_start(GTK_BOX(box), var_header(v), FALSE, FALSE, 0);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scrolled), v->tree);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), var_status_line(v), FALSE, FALSE, 0);

  gtk_window_set_default_size(GTK_WINDOW(v->window), 800, 500);
  gtk_widget_show_all(v->window);
  var_start_read(v);
}
