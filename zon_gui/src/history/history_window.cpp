// The history window: thin glue over the reader thread (history_reader),
// the filter rules (history_query) and the record dialog.
#include "history_window.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "history_reader.h"
#include "history_record_dialog.h"
#include "history_writer.h"
#include "main_loop_post.h"
#include "ui_common.h"


namespace {

enum ListColumn {
  LIST_ID,
  LIST_STARTED,
  LIST_RESULT,
  LIST_RESULT_COLOR,
  LIST_OPERATION,
  LIST_CHIP,
  LIST_EVK,
  LIST_IMAGE,
  LIST_IMAGE_TIP,  // the image's whole path, as markup
  LIST_SHA,
  LIST_SERIAL,
  LIST_CAUSE,
  LIST_STATION,
  LIST_COUNT,
};

constexpr int kPageRows = 200;
constexpr guint kNoticePollMs = 1000;
const char *const kResultChoices[] = {"All results", "success", "error", "cancelled"};

struct HistoryWindow;

// Answers of the reader reach the window through this link; the window
// clears it when it goes, so a late answer finds no window. Main thread.
struct WindowLink {
  HistoryWindow *window = nullptr;
};

struct HistoryWindow {
  GtkWidget *window = nullptr;
  GtkWidget *search = nullptr;
  GtkWidget *result = nullptr;
  GtkWidget *from = nullptr;
  GtkWidget *to = nullptr;
  GtkWidget *totals = nullptr;
  GtkWidget *status = nullptr;
  GtkWidget *view = nullptr;
  GtkWidget *notice = nullptr;
  GtkWidget *notice_label = nullptr;
  GtkListStore *store = nullptr;  // the view's model; the view owns it
  std::shared_ptr<WindowLink> link;
  std::unique_ptr<HistoryReader> reader;
  // What is shown: the filter of the current generation and how far its
  // rows have been read.
  uint64_t generation = 0;
  HistoryFilter filter;
  std::optional<PageCursor> last_row;
  int rows_shown = 0;
  int64_t rows_selected = -1;  // the filter's total, once counted
  bool page_asked = false;
  bool all_read = false;
  guint notice_timer = 0;
  std::vector<gpointer> connected;  // the objects whose signals reach this record
};

HistoryWindow *the_window = nullptr;

// --- answers from the reader ---

void take_answer(HistoryWindow *w, const ReaderAnswer &answer);

// The reader's callback, on its thread: hands the answer to the main loop,
// where it is dropped when the window has gone meanwhile.
HistoryReader::Answer answer_to(std::shared_ptr<WindowLink> link) {
  return [link](std::unique_ptr<ReaderAnswer> answer) {
    std::shared_ptr<ReaderAnswer> shared(std::move(answer));
    post_to_main_loop([link, shared] {
      if (link->window != nullptr) take_answer(link->window, *shared);
    });
  };
}

// --- the list ---

GtkListStore *new_store() {
  return gtk_list_store_new(LIST_COUNT, G_TYPE_INT64, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                            G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                            G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                            G_TYPE_STRING);
}

const char *result_color(BurnResult result) {
  switch (result) {
    case BurnResult::success: return "#1a7f37";
    case BurnResult::error: return "#cf222e";
    default: return "#6e7781";
  }
}

// Where the EVK sat and which board it is: its serial string, or its
// product string when it has none.
std::string evk_text(const EvkIdentity &evk) {
  std::string text = std::to_string(evk.bus) + ":" + std::to_string(evk.address) + "  ";
  return text + (!evk.serial.empty() ? evk.serial : !evk.product.empty() ? evk.product : "EVK");
}

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void add_row(GtkListStore *store, const BurnRecord &r) {
  gchar *tip = g_markup_escape_text(r.image_path.c_str(), -1);
  std::string sha = r.image_sha256.size() > 12 ? r.image_sha256.substr(0, 12) + "\u2026" : r.image_sha256;
  gtk_list_store_insert_with_values(
      store, nullptr, -1, LIST_ID, gint64(r.id), LIST_STARTED, history_local_time(r.started_at).c_str(),
      LIST_RESULT, burn_result_text(r.result), LIST_RESULT_COLOR, result_color(r.result),
      LIST_OPERATION, burn_operation_text(r.operation), LIST_CHIP, r.chip.c_str(), LIST_EVK,
      evk_text(r.evk).c_str(), LIST_IMAGE, base_name(r.image_path).c_str(), LIST_IMAGE_TIP,
      r.image_path.empty() ? nullptr : tip, LIST_SHA, sha.c_str(), LIST_SERIAL,
      r.serial_value.c_str(), LIST_CAUSE, r.cause.c_str(), LIST_STATION, r.station.c_str(), -1);
  g_free(tip);
}

void set_status(HistoryWindow *w, const std::string &text) {
  gtk_label_set_text(GTK_LABEL(w->status), text.c_str());
}

void show_counts(HistoryWindow *w) {
  if (w->rows_selected == 0) {
    bool filtered = w->filter != HistoryFilter{};
    set_status(w, filtered ? "No burn matches these filters." : "No burns recorded yet.");
    return;
  }
  std::string text = "Showing " + std::to_string(w->rows_shown);
  if (w->rows_selected >= 0) text += " of " + std::to_string(w->rows_selected);
  set_status(w, text + " burns, newest first");
}

void ask_page(HistoryWindow *w) {
  ReaderRequest request;
  request.kind = ReaderRequest::page;
  request.generation = w->generation;
  request.filter = w->filter;
  request.after = w->last_row;
  request.limit = kPageRows;
  w->page_asked = true;
  w->reader->ask(std::move(request));
}

// Within a screen of the end of what is read, the next page is asked for.
// Before the list has its size nothing is near: its adjustment says so
// ("changed") once it has one.
bool near_the_end(HistoryWindow *w) {
  GtkAdjustment *adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(w->view));
  double page = gtk_adjustment_get_page_size(adjustment);
  if (page <= 0) return false;
  return gtk_adjustment_get_value(adjustment) + 2 * page >= gtk_adjustment_get_upper(adjustment);
}

void read_more_if_needed(HistoryWindow *w) {
  if (!w->page_asked && !w->all_read && near_the_end(w)) ask_page(w);
}

void scrolled(GtkAdjustment *, gpointer data) {
  read_more_if_needed(static_cast<HistoryWindow *>(data));
}

void take_page(HistoryWindow *w, const ReaderAnswer &answer) {
  w->page_asked = false;
  if (!answer.ok) {
    w->all_read = true;
    bool none_yet = answer.error.failure == StoreFailure::missing;
    set_status(w, none_yet ? "No burns recorded yet (" +
                                 history_location_display(history_current_location()) + ")."
                           : "Cannot read the burn history: " + answer.error.message);
    return;
  }
  for (const BurnRecord &row : answer.rows) add_row(w->store, row);
  w->rows_shown += int(answer.rows.size());
  if (!answer.rows.empty()) w->last_row = PageCursor{answer.rows.back().started_at, answer.rows.back().id};
  w->all_read = int(answer.rows.size()) < kPageRows;
  show_counts(w);
  // Whether more is wanted is known once the view has measured the new
  // rows: its adjustment then says "changed".
}

void take_totals(HistoryWindow *w, const ReaderAnswer &answer) {
  if (!answer.ok) {
    gtk_label_set_text(GTK_LABEL(w->totals), "");
    return;
  }
  const HistoryTotals &t = answer.totals;
  w->rows_selected = t.burns;
  std::string text = "Burns: " + std::to_string(t.burns) + "    Successes: " +
                     std::to_string(t.successes) + "    Errors: " + std::to_string(t.errors) +
                     "    Yield: " + history_yield_text(t);
  gtk_label_set_text(GTK_LABEL(w->totals), text.c_str());
  show_counts(w);
}

void take_record(HistoryWindow *w, const ReaderAnswer &answer) {
  if (!answer.ok || !answer.found) {
    set_status(w, "That burn cannot be read: " +
                      (answer.ok ? std::string("it is gone") : answer.error.message));
    return;
  }
  history_record_dialog_show(GTK_WINDOW(w->window), answer.record);
}

void take_export(HistoryWindow *w, const ReaderAnswer &answer) {
  if (answer.ok) {
    set_status(w, "Exported " + std::to_string(answer.exported) + " burns to " +
                      answer.request.path + ".");
  } else {
    std::string text = "The export failed: " + answer.error.message;
    set_status(w, text);
    msg_dialog(GTK_WINDOW(w->window), text.c_str(), GTK_MESSAGE_ERROR, GTK_BUTTONS_OK);
  }
}

void take_answer(HistoryWindow *w, const ReaderAnswer &answer) {
  bool current = answer.request.generation == w->generation;
  switch (answer.request.kind) {
    case ReaderRequest::page:
      if (current) take_page(w, answer);
      break;
    case ReaderRequest::totals:
      if (current) take_totals(w, answer);
      break;
    case ReaderRequest::find:
      take_record(w, answer);
      break;
    case ReaderRequest::export_file:
      take_export(w, answer);
      break;
  }
}

// --- filters ---

// The bound a date entry gives; false when its text is not a date (the
// entry then says so).
bool date_bound(GtkWidget *entry, bool next_day, std::string *bound) {
  std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  *bound = text.empty() ? std::string() : history_day_bound(text, next_day);
  bool valid = text.empty() || !bound->empty();
  gtk_entry_set_icon_from_icon_name(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY,
                                    valid ? nullptr : "dialog-warning");
  gtk_entry_set_icon_tooltip_text(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY,
                                  valid ? nullptr : "A day as 2026-12-16");
  return valid;
}

// Reads the filters; false while a date is not one (the list stays).
bool read_filter(HistoryWindow *w, HistoryFilter *filter) {
  filter->text = gtk_entry_get_text(GTK_ENTRY(w->search));
  filter->result.reset();
  BurnResult result;
  gchar *choice = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w->result));
  if (choice != nullptr && burn_result_parse(choice, &result)) filter->result = result;
  g_free(choice);
  bool from_ok = date_bound(w->from, false, &filter->from_utc);
  bool to_ok = date_bound(w->to, true, &filter->to_utc);
  return from_ok && to_ok;
}

// Starts the list anew for the current filters: a new generation, an
// empty model, the totals and the first page. Unless `always` (Refresh),
// filters that select what is shown already change nothing.
void reload(HistoryWindow *w, bool always) {
  HistoryFilter filter;
  if (!read_filter(w, &filter)) return;
  if (!always && w->generation > 0 && filter == w->filter) return;
  w->filter = filter;
  ++w->generation;
  w->last_row.reset();
  w->rows_shown = 0;
  w->rows_selected = -1;
  w->page_asked = false;
  w->all_read = false;
  // Thousands of rows are let go over several turns of the main loop.
  if (w->store != nullptr) list_store_release_gradually(w->store);
  w->store = new_store();
  gtk_tree_view_set_model(GTK_TREE_VIEW(w->view), GTK_TREE_MODEL(w->store));
  g_object_unref(w->store);
  set_status(w, "Reading...");
  // The first page before the totals: counting reads every selected row,
  // and the rows are what the user waits to see.
  ask_page(w);
  ReaderRequest totals;
  totals.kind = ReaderRequest::totals;
  totals.generation = w->generation;
  totals.filter = w->filter;
  w->reader->ask(std::move(totals));
}

void filter_changed(GtkWidget *, gpointer data) {
  reload(static_cast<HistoryWindow *>(data), false);
}

void refresh_clicked(GtkWidget *, gpointer data) {
  reload(static_cast<HistoryWindow *>(data), true);
}

// --- double-click and exports ---

void row_activated(GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *, gpointer data) {
  auto *w = static_cast<HistoryWindow *>(data);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(gtk_tree_view_get_model(view), &iter, path)) return;
  gint64 id = 0;
  gtk_tree_model_get(gtk_tree_view_get_model(view), &iter, LIST_ID, &id, -1);
  ReaderRequest request;
  request.kind = ReaderRequest::find;
  request.id = id;
  w->reader->ask(std::move(request));
}

struct ExportChoice {
  HistoryWindow *window;
  ExportFormat format;
};

void free_export_choice(gpointer data, GClosure *) { delete static_cast<ExportChoice *>(data); }

void export_chosen(GtkDialog *dialog, int response, gpointer data) {
  auto *choice = static_cast<ExportChoice *>(data);
  gchar *path = response == GTK_RESPONSE_ACCEPT
                    ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                    : nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (path == nullptr) {
    g_free(path);
    return;
  }
  HistoryWindow *w = choice->window;
  ReaderRequest request;
  request.kind = ReaderRequest::export_file;
  request.filter = w->filter;
  request.format = choice->format;
  request.path = path;
  g_free(path);
  set_status(w, "Exporting to " + request.path + "...");
  w->reader->ask(std::move(request));
}

void choose_export(HistoryWindow *w, ExportFormat format) {
  bool csv = format == ExportFormat::csv;
  GtkWidget *dialog = gtk_file_chooser_dialog_new(
      csv ? "Export the shown burns as CSV" : "Export the shown burns as JSON",
      GTK_WINDOW(w->window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Export", GTK_RESPONSE_ACCEPT, NULL);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog),
                                    csv ? "burn-history.csv" : "burn-history.json");
  // The chooser goes with the window; its choice is freed with the handler.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(export_chosen), new ExportChoice{w, format},
                        free_export_choice, GConnectFlags(0));
  gtk_widget_show(dialog);
}

void export_csv_clicked(GtkButton *, gpointer data) {
  choose_export(static_cast<HistoryWindow *>(data), ExportFormat::csv);
}

void export_json_clicked(GtkButton *, gpointer data) {
  choose_export(static_cast<HistoryWindow *>(data), ExportFormat::json);
}

// --- notices ---

// Shows the newest notice the writer has given since the last look.
gboolean poll_notices(gpointer data) {
  auto *w = static_cast<HistoryWindow *>(data);
  std::string text;
  bool any = false;
  std::string newest;
  while (history_take_notice(&text)) {
    newest = text;
    any = true;
  }
  if (any) {
    gtk_label_set_text(GTK_LABEL(w->notice_label), newest.c_str());
    gtk_widget_show(w->notice);
  }
  return G_SOURCE_CONTINUE;
}

void notice_closed(GtkInfoBar *bar, int, gpointer) { gtk_widget_hide(GTK_WIDGET(bar)); }

// --- building the window ---

// Connects `handler` of `instance` with `w` as its data, to be cut off when
// the window goes.
void connect(HistoryWindow *w, gpointer instance, const char *signal, GCallback handler) {
  g_signal_connect(instance, signal, handler, w);
  w->connected.push_back(instance);
}

GtkWidget *named(GtkWidget *widget, const char *name) {
  gtk_widget_set_name(widget, name);
  return widget;
}

void add_text_column(GtkTreeView *view, const char *title, int column, int width,
                     bool colored = false, bool long_texts = false) {
  GtkCellRenderer *cell = gtk_cell_renderer_text_new();
  // Cutting a text to its column costs a layout of the whole text in every
  // frame; only the columns whose texts can outgrow them pay it.
  if (long_texts) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, NULL);
  GtkTreeViewColumn *c = gtk_tree_view_column_new_with_attributes(title, cell, "text", column, NULL);
  if (colored) gtk_tree_view_column_add_attribute(c, cell, "foreground", LIST_RESULT_COLOR);
  // Fixed widths let the view skip measuring rows: a list of many
  // thousand rows scrolls without work per row.
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, width);
  gtk_tree_view_column_set_resizable(c, TRUE);
  gtk_tree_view_append_column(view, c);
}

GtkWidget *build_view(HistoryWindow *w) {
  w->view = named(gtk_tree_view_new(), "history_view");
  GtkTreeView *view = GTK_TREE_VIEW(w->view);
  add_text_column(view, "Started", LIST_STARTED, 150);
  add_text_column(view, "Result", LIST_RESULT, 80, true);
  add_text_column(view, "Operation", LIST_OPERATION, 85);
  add_text_column(view, "Chip", LIST_CHIP, 60, false, true);
  add_text_column(view, "EVK", LIST_EVK, 180, false, true);
  add_text_column(view, "Image", LIST_IMAGE, 150, false, true);
  add_text_column(view, "SHA-256", LIST_SHA, 115);
  add_text_column(view, "Serial", LIST_SERIAL, 70, false, true);
  add_text_column(view, "End of run", LIST_CAUSE, 150, false, true);
  add_text_column(view, "Station", LIST_STATION, 110, false, true);
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
  gtk_tree_view_set_tooltip_column(view, LIST_IMAGE_TIP);
  gtk_tree_view_set_enable_search(view, FALSE);
  connect(w, view, "row-activated", G_CALLBACK(row_activated));
  GtkWidget *scrolled_window = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled_window), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled_window), w->view);
  // The scrolled window gives the view its adjustment: the one to watch.
  GtkAdjustment *adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  connect(w, adjustment, "value-changed", G_CALLBACK(scrolled));
  connect(w, adjustment, "changed", G_CALLBACK(scrolled));
  gtk_widget_set_vexpand(scrolled_window, TRUE);
  return scrolled_window;
}

GtkWidget *date_entry(const char *name, const char *placeholder) {
  GtkWidget *entry = named(gtk_entry_new(), name);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 16);
  return entry;
}

GtkWidget *build_filters(HistoryWindow *w) {
  GtkWidget *bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  w->search = named(gtk_search_entry_new(), "history_search");
  gtk_entry_set_placeholder_text(GTK_ENTRY(w->search), "Image, EVK or chip");
  gtk_entry_set_width_chars(GTK_ENTRY(w->search), 28);
  w->result = named(gtk_combo_box_text_new(), "history_result");
  for (const char *choice : kResultChoices) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w->result), choice);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->result), 0);
  w->from = date_entry("history_from", "From 2026-12-01");
  w->to = date_entry("history_to", "To 2026-12-31");
  GtkWidget *refresh = named(btn_init("Refresh", "view-refresh"), "history_refresh");
  GtkWidget *csv = named(btn_init("Export CSV", "document-save-as"), "history_export_csv");
  GtkWidget *json = named(btn_init("Export JSON", "document-save-as"), "history_export_json");
  gtk_box_pack_start(GTK_BOX(bar), w->search, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), w->result, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), w->from, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), w->to, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), refresh, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar), json, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar), csv, FALSE, FALSE, 0);
  connect(w, w->search, "search-changed", G_CALLBACK(filter_changed));
  connect(w, w->result, "changed", G_CALLBACK(filter_changed));
  connect(w, w->from, "changed", G_CALLBACK(filter_changed));
  connect(w, w->to, "changed", G_CALLBACK(filter_changed));
  connect(w, refresh, "clicked", G_CALLBACK(refresh_clicked));
  connect(w, csv, "clicked", G_CALLBACK(export_csv_clicked));
  connect(w, json, "clicked", G_CALLBACK(export_json_clicked));
  return bar;
}

GtkWidget *build_notice(HistoryWindow *w) {
  w->notice = named(gtk_info_bar_new(), "history_notice");
  gtk_info_bar_set_message_type(GTK_INFO_BAR(w->notice), GTK_MESSAGE_WARNING);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(w->notice), TRUE);
  w->notice_label = named(gtk_label_new(""), "history_notice_label");
  gtk_label_set_line_wrap(GTK_LABEL(w->notice_label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(w->notice_label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(w->notice))),
                    w->notice_label);
  g_signal_connect(w->notice, "response", G_CALLBACK(notice_closed), nullptr);
  gtk_widget_set_no_show_all(w->notice, TRUE);
  gtk_widget_show(w->notice_label);
  return w->notice;
}

void window_destroyed(GtkWidget *, gpointer data) {
  auto *w = static_cast<HistoryWindow *>(data);
  // The parts are destroyed after the window's own "destroy"; nothing they
  // emit meanwhile may reach the record that goes now.
  for (gpointer instance : w->connected) g_signal_handlers_disconnect_by_data(instance, w);
  w->link->window = nullptr;
  if (w->notice_timer != 0) g_source_remove(w->notice_timer);
  if (the_window == w) the_window = nullptr;
  delete w;
}

HistoryWindow *build_window() {
  auto *w = new HistoryWindow;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), "Burn history");
  gtk_window_set_default_size(GTK_WINDOW(w->window), 1200, 640);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  w->totals = named(gtk_label_new(""), "history_totals");
  w->status = named(gtk_label_new(""), "history_status");
  gtk_widget_set_halign(w->totals, GTK_ALIGN_START);
  gtk_widget_set_halign(w->status, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(w->status), "dim-label");
  gtk_box_pack_start(GTK_BOX(box), build_notice(w), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), build_filters(w), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w->totals, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), build_view(w), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), w->status, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  w->link = std::make_shared<WindowLink>();
  w->link->window = w;
  w->reader = std::make_unique<HistoryReader>(history_current_location(), answer_to(w->link));
  g_signal_connect(w->window, "destroy", G_CALLBACK(window_destroyed), w);
  return w;
}

}  // namespace

void history_window_open() {
  if (the_window != nullptr) {
    gtk_window_present(GTK_WINDOW(the_window->window));
    return;
  }
  the_window = build_window();
  reload(the_window, true);
  poll_notices(the_window);
  the_window->notice_timer = g_timeout_add(kNoticePollMs, poll_notices, the_window);
  gtk_widget_show_all(the_window->window);
  // The list has the focus, so the search field shows what it searches.
  gtk_widget_grab_focus(the_window->view);
}
