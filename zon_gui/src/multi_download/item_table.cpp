// The item table of a multi-download window: rows of (start address, image
// file) with the file's size and end address, added, removed, cleared and
// edited by the user, and overlapping rows marked in red. Every change to a
// start address or a file re-marks all rows against all others. The row
// that the buttons work on is the current row: the row last clicked or moved
// to with the keyboard.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "item_table_rules.h"
#include "mdl_record.h"
#include "text_parse.h"

namespace {

enum { FIRST_ROWS = 3 };

const char kRed[] = "red";
const char kBlack[] = "black";

GtkTreeModel *model_of(MdlInfo *r) { return GTK_TREE_MODEL(r->items); }

bool row_iter(MdlInfo *r, int row, GtkTreeIter *iter) {
  return row >= 0 && gtk_tree_model_iter_nth_child(model_of(r), iter, nullptr, row);
}

int row_of_path(GtkTreePath *path) {
  if (path == nullptr || gtk_tree_path_get_depth(path) < 1) return -1;
  return gtk_tree_path_get_indices(path)[0];
}

int row_of_path_text(const char *path_text) {
  GtkTreePath *path = gtk_tree_path_new_from_string(path_text);
  int row = row_of_path(path);
  if (path != nullptr) gtk_tree_path_free(path);
  return row;
}

// The text of a cell, or "" with *set false when the cell holds nothing.
std::string cell_text(MdlInfo *r, GtkTreeIter *iter, int column, bool *set = nullptr) {
  gchar *text = nullptr;
  gtk_tree_model_get(model_of(r), iter, column, &text, -1);
  if (set != nullptr) *set = text != nullptr;
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The row's range for the overlap marking: it needs a start and a file.
ItemRange range_of(MdlInfo *r, GtkTreeIter *iter) {
  bool has_start = false, has_size = false;
  std::string start = cell_text(r, iter, ITEM_COL_START, &has_start);
  std::string size = cell_text(r, iter, ITEM_COL_SIZE, &has_size);
  ItemRange range;
  range.has_range = has_start && has_size;
  range.start = parse_start_address(start.c_str());
  range.size = strtoull(size.c_str(), nullptr, 10);
  return range;
}

void mark_all_rows(MdlInfo *r) {
  std::vector<ItemRange> ranges;
  GtkTreeIter iter;
  for (bool ok = gtk_tree_model_get_iter_first(model_of(r), &iter); ok;
       ok = gtk_tree_model_iter_next(model_of(r), &iter)) {
    ranges.push_back(range_of(r, &iter));
  }
  std::vector<OverlapMark> marks = mark_overlaps(ranges);
  for (size_t row = 0; row < marks.size(); ++row) {
    if (!row_iter(r, static_cast<int>(row), &iter)) break;
    gtk_list_store_set(r->items, &iter, ITEM_COL_START_COLOUR, marks[row].start_red ? kRed : kBlack,
                       ITEM_COL_END_COLOUR, marks[row].end_red ? kRed : kBlack, -1);
  }
}

// Shows the row's end address when it has both a start and a file.
void update_end(MdlInfo *r, GtkTreeIter *iter) {
  ItemRange range = range_of(r, iter);
  if (!range.has_range) return;
  gtk_list_store_set(r->items, iter, ITEM_COL_END,
                     format_end_address(range.start, range.size).c_str(), -1);
}

// Size of an image file, or -1 when it is no regular file or cannot be read.
int64_t image_size(const char *path) {
  if (path == nullptr || !g_file_test(path, G_FILE_TEST_IS_REGULAR)) return -1;
  return get_file_size(path);
}

// Puts an image into a row: path, size, end address, and new marks. A file
// whose size cannot be read changes nothing. The row shows the path by its
// display name and keeps the file name itself for the download.
void set_row_file(MdlInfo *r, int row, const char *path) {
  int64_t size = image_size(path);
  GtkTreeIter iter;
  if (size < 0 || !row_iter(r, row, &iter)) return;
  std::string size_text = std::to_string(size);
  gtk_list_store_set(r->items, &iter, ITEM_COL_PATH, display_file_name(path).c_str(),
                     ITEM_COL_FILE, path, ITEM_COL_SIZE, size_text.c_str(), -1);
  update_end(r, &iter);
  mark_all_rows(r);
}

void start_edited(GtkCellRendererText *, gchar *path_text, gchar *new_text, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  GtkTreeIter iter;
  if (!row_iter(r, row_of_path_text(path_text), &iter)) return;
  std::string start = format_start_address(parse_start_address(new_text));
  gtk_list_store_set(r->items, &iter, ITEM_COL_START, start.c_str(), -1);
  update_end(r, &iter);
  mark_all_rows(r);
}

void path_edited(GtkCellRendererText *, gchar *path_text, gchar *new_text, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  set_row_file(r, row_of_path_text(path_text), new_text);
}

void row_activated(GtkTreeView *, GtkTreePath *path, GtkTreeViewColumn *, gpointer data) {
  int row = row_of_path(path);
  if (row >= 0) static_cast<MdlInfo *>(data)->current_row = row;
}

void cursor_changed(GtkTreeView *view, gpointer data) {
  GtkTreePath *path = nullptr;
  gtk_tree_view_get_cursor(view, &path, nullptr);
  int row = row_of_path(path);
  if (path != nullptr) gtk_tree_path_free(path);
  if (row >= 0) static_cast<MdlInfo *>(data)->current_row = row;
}

void append_row(MdlInfo *r) {
  GtkTreeIter iter;
  gtk_list_store_append(r->items, &iter);
  gtk_list_store_set(r->items, &iter, ITEM_COL_NO, static_cast<guint>(++r->item_count), -1);
}

void show_current_row(MdlInfo *r) {
  if (r->item_count == 0) return;
  GtkTreePath *path = gtk_tree_path_new_from_indices(r->current_row, -1);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(r->item_view), path, nullptr, FALSE);
  gtk_tree_path_free(path);
}

// A column of fixed width, but never narrower than its heading, so no
// heading is cut with the theme's font.
GtkCellRenderer *add_column(GtkTreeView *view, const char *title, int width, int text_column,
                            int colour_column) {
  GtkCellRenderer *cell = gtk_cell_renderer_text_new();
  GtkTreeViewColumn *column =
      gtk_tree_view_column_new_with_attributes(title, cell, "text", text_column, nullptr);
  if (colour_column >= 0) gtk_tree_view_column_add_attribute(column, cell, "foreground", colour_column);
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  PangoLayout *heading = gtk_widget_create_pango_layout(GTK_WIDGET(view), title);
  int heading_width = 0;
  pango_layout_get_pixel_size(heading, &heading_width, nullptr);
  g_object_unref(heading);
  const int heading_padding = 24;  // the header button's padding and the sort arrow's room
  gtk_tree_view_column_set_fixed_width(column, std::max(width, heading_width + heading_padding));
  gtk_tree_view_append_column(view, column);
  return cell;
}

GtkCellRenderer *editable(GtkCellRenderer *cell, GCallback edited, MdlInfo *r) {
  g_object_set(cell, "editable", TRUE, nullptr);
  g_signal_connect(cell, "edited", edited, r);
  return cell;
}

void file_chosen(GtkDialog *dialog, gint response, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  if (response == GTK_RESPONSE_ACCEPT && r->file_dialog == GTK_WIDGET(dialog)) {
    gchar *path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    set_row_file(r, r->current_row, path);
    g_free(path);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

GtkWidget *item_table_new(MdlInfo *r) {
  r->items = gtk_list_store_new(ITEM_COL_COUNT, G_TYPE_UINT, G_TYPE_STRING, G_TYPE_STRING,
                                G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                G_TYPE_STRING);
  GtkWidget *widget = gtk_tree_view_new_with_model(model_of(r));
  g_object_unref(r->items);  // the view keeps the model
  GtkTreeView *view = GTK_TREE_VIEW(widget);
  add_column(view, "NO. ", 50, ITEM_COL_NO, -1);
  r->start_cell = editable(add_column(view, "start address(Hex)", 150, ITEM_COL_START,
                                      ITEM_COL_START_COLOUR),
                           G_CALLBACK(start_edited), r);
  r->path_cell = editable(add_column(view, "File Path", 300, ITEM_COL_PATH, -1),
                          G_CALLBACK(path_edited), r);
  // A long path shows its beginning and its file name.
  g_object_set(r->path_cell, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
  add_column(view, "File Size(bytes)", 120, ITEM_COL_SIZE, -1);
  add_column(view, "End address", 120, ITEM_COL_END, ITEM_COL_END_COLOUR);
  gtk_tree_view_set_grid_lines(view, GTK_TREE_VIEW_GRID_LINES_BOTH);
  gtk_tree_view_set_enable_tree_lines(view, TRUE);
  gtk_tree_view_set_headers_clickable(view, TRUE);
  gtk_tree_view_set_activate_on_single_click(view, TRUE);
  g_signal_connect(widget, "row-activated", G_CALLBACK(row_activated), r);
  g_signal_connect(widget, "cursor-changed", G_CALLBACK(cursor_changed), r);
  for (int i = 0; i < FIRST_ROWS; ++i) append_row(r);
  r->current_row = 0;
  return widget;
}

void item_table_add(GtkButton *, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  append_row(r);
  GtkTreePath *last = gtk_tree_path_new_from_indices(r->item_count - 1, -1);
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(r->item_view), last, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(last);
}

void item_table_remove(GtkButton *, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  GtkTreeIter iter;
  if (r->item_count <= 0 || !row_iter(r, r->current_row, &iter)) return;
  gtk_list_store_remove(r->items, &iter);
  --r->item_count;
  if (r->current_row >= r->item_count) r->current_row = r->item_count - 1;
  if (r->current_row < 0) r->current_row = 0;
  for (int row = r->current_row; row < r->item_count; ++row) {
    if (row_iter(r, row, &iter)) gtk_list_store_set(r->items, &iter, ITEM_COL_NO, static_cast<guint>(row + 1), -1);
  }
  mark_all_rows(r);
  show_current_row(r);
}

void item_table_clear(GtkButton *, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  gtk_list_store_clear(r->items);
  r->item_count = 0;
  r->current_row = 0;
}

void item_table_choose_file(GtkButton *, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  if (r->file_dialog != nullptr) {
    gtk_window_present(GTK_WINDOW(r->file_dialog));
    return;
  }
  // Not run with gtk_dialog_run: the window may close while the chooser is
  // open, and nothing may then come back to its record.
  r->file_dialog = gtk_file_chooser_dialog_new("select download file", GTK_WINDOW(r->window),
                                               GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                               GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
                                               nullptr);
  gtk_window_set_modal(GTK_WINDOW(r->file_dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(r->file_dialog), TRUE);
  g_object_add_weak_pointer(G_OBJECT(r->file_dialog), reinterpret_cast<gpointer *>(&r->file_dialog));
  g_signal_connect(r->file_dialog, "response", G_CALLBACK(file_chosen), r);
  gtk_widget_show(r->file_dialog);
}

void item_table_fill(MdlInfo *r, const std::vector<std::pair<uint32_t, std::string>> &rows) {
  item_table_clear(nullptr, r);
  for (size_t i = 0; i < rows.size(); ++i) {
    append_row(r);
    GtkTreeIter iter;
    if (!row_iter(r, static_cast<int>(i), &iter)) continue;
    gtk_list_store_set(r->items, &iter, ITEM_COL_START, format_start_address(rows[i].first).c_str(),
                       -1);
    set_row_file(r, static_cast<int>(i), rows[i].second.c_str());
  }
  mark_all_rows(r);
}

std::vector<ItemRow> item_table_rows(MdlInfo *r) {
  std::vector<ItemRow> rows;
  GtkTreeIter iter;
  for (bool ok = gtk_tree_model_get_iter_first(model_of(r), &iter); ok;
       ok = gtk_tree_model_iter_next(model_of(r), &iter)) {
    ItemRow row;
    row.start = cell_text(r, &iter, ITEM_COL_START, &row.has_start);
    row.file = cell_text(r, &iter, ITEM_COL_FILE, &row.has_file);
    rows.push_back(row);
  }
  return rows;
}
