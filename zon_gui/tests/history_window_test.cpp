// The history window in a real GTK window on a history the test fills: rows
// come newest first and more are read as the list is scrolled, filters and
// totals agree with the rows, a double-click shows the whole record, the
// exports write what is shown, the store's notice is shown once, and one
// window opens at a time. Needs a display (label "gui").
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "history/history_window.h"
#include "history_store.h"
#include "history_test_support.h"
#include "history_writer.h"

namespace {

using namespace historytest;

bool wait_gui(const std::function<bool()> &done, int ms = 30000) {
  gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

std::vector<GtkWidget *> toplevels_titled(const std::string &title) {
  std::vector<GtkWidget *> found;
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    const char *t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && title == t && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found.push_back(GTK_WIDGET(l->data));
    }
  }
  g_list_free(windows);
  return found;
}

GtkWidget *find_named(GtkWidget *widget, const std::string &name) {
  if (widget == nullptr) return nullptr;
  if (name == gtk_widget_get_name(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *l = children; l && !found; l = l->next) found = find_named(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

std::string label_text(GtkWidget *label) { return gtk_label_get_text(GTK_LABEL(label)); }

// One row of the list as the user sees it.
struct ShownRow {
  int64_t id;
  std::string started, result, chip, evk, image;
};

// The test's records: a known mix of EVKs, images, chips and results, one
// minute apart; record i has id i + 1.
BurnRecord record_of(int i) {
  BurnRecord r = sample_record(minute(i), 1 + i % 3, 10 + i % 5);
  r.image_path = i % 4 == 0 ? "/lab/images/Blinky-v2.bin" : "/lab/images/sensor_fw.bin";
  r.chip = i % 3 == 0 ? "RM7" : "QN40";
  r.evk.product = i % 5 == 0 ? "Vantor EVK Pro" : "Vantor EVK";
  r.result = i % 7 == 0 ? BurnResult::error : i % 11 == 0 ? BurnResult::cancelled : BurnResult::success;
  r.cause = r.result == BurnResult::success ? "Finish" : "Failed";
  r.image_sha256 = std::string(63, "0123456789abcdef"[i % 16]) + "f";
  r.output_tail = "[ 50%]\n[100%]\nrecord " + std::to_string(i) + " done\n";
  r.record_uid = "window-" + std::to_string(i);
  return r;
}

class HistoryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void TearDown() override {
    for (GtkWidget *w : toplevels_titled("Burn history")) gtk_widget_destroy(w);
    GList *windows = gtk_window_list_toplevels();
    for (GList *l = windows; l; l = l->next) {
      if (GTK_IS_DIALOG(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
    }
    g_list_free(windows);
    wait_gui([] { return false; }, 50);  // late answers find no window
    history_stop(5000);
    // A closed window's reader thread lets its connection go on its own;
    // the scratch directory goes once nothing holds a file in it.
    EXPECT_TRUE(wait_gui([this] { return !holds_a_file_in(dir_.path()); }, 10000));
  }

  // True while a descriptor of this process names a file under `dir`.
  static bool holds_a_file_in(const std::string &dir) {
    std::error_code ignored;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
      std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
      if (target.rfind(dir + "/", 0) == 0) return true;
    }
    return false;
  }

  // A history of `count` records, and the writer started on it.
  void make_history(int count) {
    path_ = dir_ / "history.db";
    StoreError error;
    auto store = HistoryStore::open(sqlite_location(path_), StoreOpenMode::create, &error);
    ASSERT_NE(store, nullptr) << error.message;
    std::vector<PendingWrite> writes;
    for (int i = 0; i < count; ++i) {
      PendingWrite w;
      w.record = record_of(i);
      writes.push_back(w);
    }
    ASSERT_TRUE(store->write(writes, &error)) << error.message;
    ASSERT_TRUE(history_start(sqlite_location(path_)));
  }

  GtkWidget *open_window() {
    history_window_open();
    std::vector<GtkWidget *> windows = toplevels_titled("Burn history");
    EXPECT_EQ(windows.size(), 1u);
    window_ = windows.empty() ? nullptr : windows[0];
    return window_;
  }

  GtkWidget *part(const char *name) {
    GtkWidget *widget = find_named(window_, name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  std::vector<ShownRow> rows() {
    std::vector<ShownRow> all;
    GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(part("history_view")));
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
      gint64 id = 0;
      gchar *started, *result, *chip, *evk, *image;
      // Columns: id, started, result, color, operation, chip, EVK, image.
      gtk_tree_model_get(model, &iter, 0, &id, 1, &started, 2, &result, 5, &chip, 6, &evk, 7,
                         &image, -1);
      all.push_back({id, started, result, chip, evk, image});
      for (gchar *text : {started, result, chip, evk, image}) g_free(text);
    }
    return all;
  }

  // "Showing N of N burns": every row the filter selects is in the list;
  // or none is selected, and the list is empty.
  bool all_shown() {
    int shown = -1, of = -2;
    std::string status = label_text(part("history_status"));
    if (status == "No burns recorded yet." || status == "No burn matches these filters.") {
      return rows().empty();
    }
    return sscanf(status.c_str(), "Showing %d of %d", &shown, &of) == 2 && shown == of &&
           size_t(shown) == rows().size();
  }

  // Scrolls to the end of the list until every row is read.
  void scroll_to_the_end() {
    GtkAdjustment *adjustment =
        gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(part("history_view")));
    ASSERT_TRUE(wait_gui([&] {
      gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
      return all_shown();
    })) << label_text(part("history_status"));
  }

  void set_filters(const std::string &text, int result, const std::string &from,
                   const std::string &to) {
    gtk_entry_set_text(GTK_ENTRY(part("history_search")), text.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(part("history_result")), result);
    gtk_entry_set_text(GTK_ENTRY(part("history_from")), from.c_str());
    gtk_entry_set_text(GTK_ENTRY(part("history_to")), to.c_str());
    // The search entry reports its text after a short pause; Refresh
    // applies everything at once.
    gtk_button_clicked(GTK_BUTTON(part("history_refresh")));
  }

  ScratchDir dir_;
  std::string path_;
  GtkWidget *window_ = nullptr;
};

TEST_F(HistoryWindowTest, RowsComeNewestFirstAndMoreAreReadAsTheListIsScrolled) {
  make_history(450);
  open_window();
  ASSERT_TRUE(wait_gui([&] { return rows().size() >= 200; }));
  // Reading stops once a screen and more is filled...
  size_t settled = 0;
  gint64 unchanged_since = g_get_monotonic_time();
  wait_gui([&] {
    if (rows().size() != settled) unchanged_since = g_get_monotonic_time();
    settled = rows().size();
    return g_get_monotonic_time() - unchanged_since > 500000;
  });
  EXPECT_LT(rows().size(), 450u) << "everything was read at once";
  EXPECT_EQ(rows()[0].id, 450);
  // ...and goes on as the list is scrolled.
  scroll_to_the_end();
  std::vector<ShownRow> all = rows();
  ASSERT_EQ(all.size(), 450u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, int64_t(450 - i)) << i;
  EXPECT_EQ(all[0].started, history_local_time(minute(449)));
  EXPECT_EQ(label_text(part("history_totals")).rfind("Burns: 450 ", 0), 0u)
      << label_text(part("history_totals"));
}

TEST_F(HistoryWindowTest, FiltersAndTotalsAgreeWithTheRows) {
  setenv("TZ", "UTC0", 1);
  tzset();
  make_history(60);
  open_window();
  ASSERT_TRUE(wait_gui([&] { return all_shown(); }));
  struct Row {
    const char *what;
    std::string text;
    int result;  // 0 all, 1 success, 2 error, 3 cancelled
    std::string from, to;
    std::function<bool(int i)> selects;  // record i is shown
  };
  const Row rows_table[] = {
      {"everything", "", 0, "", "", [](int) { return true; }},
      {"image, any case", "blinky", 0, "", "", [](int i) { return i % 4 == 0; }},
      {"chip", "rm7", 0, "", "", [](int i) { return i % 3 == 0; }},
      {"EVK product", "EVK Pro", 0, "", "", [](int i) { return i % 5 == 0; }},
      {"EVK bus:address", "2:11", 0, "", "", [](int i) { return i % 3 == 1 && i % 5 == 1; }},
      {"errors", "", 2, "", "", [](int i) { return i % 7 == 0; }},
      {"cancelled RM7", "RM7", 3, "", "", [](int i) { return i % 3 == 0 && i % 7 != 0 && i % 11 == 0; }},
      // All records lie on 2026-01-01 (one minute apart from midnight UTC).
      {"a day with all of them", "", 0, "2026-01-01", "2026-01-01", [](int) { return true; }},
      {"a day without any", "", 0, "2026-01-02", "", [](int) { return false; }},
  };
  for (const Row &row : rows_table) {
    SCOPED_TRACE(row.what);
    set_filters(row.text, row.result, row.from, row.to);
    std::set<int64_t> expected;
    int successes = 0, errors = 0;
    for (int i = 0; i < 60; ++i) {
      if (!row.selects(i)) continue;
      expected.insert(i + 1);
      BurnResult result = record_of(i).result;
      successes += result == BurnResult::success;
      errors += result == BurnResult::error;
    }
    ASSERT_TRUE(wait_gui([&] { return all_shown() && rows().size() == expected.size(); }))
        << label_text(part("history_status"));
    std::set<int64_t> shown;
    for (const ShownRow &r : rows()) shown.insert(r.id);
    EXPECT_EQ(shown, expected);
    HistoryTotals totals{int64_t(expected.size()), successes, errors,
                         int64_t(expected.size()) - successes - errors};
    EXPECT_EQ(label_text(part("history_totals")),
              "Burns: " + std::to_string(expected.size()) + "    Successes: " +
                  std::to_string(successes) + "    Errors: " + std::to_string(errors) +
                  "    Yield: " + history_yield_text(totals));
  }
  // A date that is not one leaves the list as it was and says so.
  set_filters("", 0, "", "");
  ASSERT_TRUE(wait_gui([&] { return all_shown() && rows().size() == 60; }));
  gtk_entry_set_text(GTK_ENTRY(part("history_from")), "2026-13-01");
  EXPECT_STREQ(gtk_entry_get_icon_name(GTK_ENTRY(part("history_from")), GTK_ENTRY_ICON_SECONDARY),
               "dialog-warning");
  EXPECT_TRUE(all_shown());
  EXPECT_EQ(rows().size(), 60u);
  unsetenv("TZ");
  tzset();
}

TEST_F(HistoryWindowTest, ADoubleClickShowsTheWholeRecord) {
  make_history(30);
  open_window();
  ASSERT_TRUE(wait_gui([&] { return all_shown(); }));
  GtkTreeView *view = GTK_TREE_VIEW(part("history_view"));
  GtkTreePath *path = gtk_tree_path_new_from_indices(3, -1);  // record 26 (id 27)
  gtk_tree_view_row_activated(view, path, gtk_tree_view_get_column(view, 0));
  gtk_tree_path_free(path);
  GtkWidget *dialog = nullptr;
  ASSERT_TRUE(wait_gui([&] {
    std::vector<GtkWidget *> found = toplevels_titled("Burn 27");
    dialog = found.empty() ? nullptr : found[0];
    return dialog != nullptr;
  }));
  BurnRecord expected = record_of(26);
  auto value = [&](const char *name) { return label_text(find_named(dialog, name)); };
  EXPECT_EQ(value("record_image_path"), expected.image_path);
  EXPECT_EQ(value("record_image_sha256"), expected.image_sha256);
  EXPECT_EQ(value("record_evk_serial"), expected.evk.serial);
  EXPECT_EQ(value("record_result"), "success");
  EXPECT_EQ(value("record_evk_vid"), "0x2e51");
  EXPECT_EQ(value("record_started_at").rfind(expected.started_at, 0), 0u);
  GtkTextBuffer *output =
      gtk_text_view_get_buffer(GTK_TEXT_VIEW(find_named(dialog, "record_output_tail")));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(output, &start, &end);
  gchar *text = gtk_text_buffer_get_text(output, &start, &end, FALSE);
  EXPECT_EQ(std::string(text), expected.output_tail);
  g_free(text);
}

GtkWidget *visible_chooser() {
  GList *windows = gtk_window_list_toplevels();
  GtkWidget *chooser = nullptr;
  for (GList *l = windows; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
      chooser = GTK_WIDGET(l->data);
    }
  }
  g_list_free(windows);
  return chooser;
}

// Names `path` in the file chooser that comes up and presses its Export
// button as a user would: again after a moment while the chooser, still
// reading its folder, has not taken the press. True once it has closed.
bool save_through_chooser(const std::string &path) {
  GtkWidget *chooser = nullptr;
  if (!wait_gui([&] { return (chooser = visible_chooser()) != nullptr; })) return false;
  g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer *>(&chooser));
  std::filesystem::path file(path);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), file.parent_path().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), file.filename().c_str());
  gint64 pressed = 0;
  bool closed = wait_gui([&] {
    if (chooser == nullptr || !gtk_widget_get_visible(chooser)) return true;
    if (g_get_monotonic_time() - pressed > 300000) {
      pressed = g_get_monotonic_time();
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser),
                                                                      GTK_RESPONSE_ACCEPT)));
    }
    return false;
  });
  if (chooser != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer *>(&chooser));
  }
  return closed;
}

// The first field of every CSV record after the header (RFC 4180 quoting).
std::vector<int64_t> csv_ids(const std::string &csv) {
  std::vector<int64_t> ids;
  bool quoted = false, at_start = true, header = true;
  std::string field;
  for (char c : csv) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n') {
      at_start = true;
      header = false;
      continue;
    }
    if (at_start && c == ',') {
      if (!header) ids.push_back(std::stoll(field));
      field.clear();
      at_start = false;
    } else if (at_start && c != '\r') {
      field += c;
    }
  }
  return ids;
}

std::vector<int64_t> json_ids(const std::string &json) {
  std::vector<int64_t> ids;
  std::regex id("\\{\"id\":([0-9]+),");
  for (auto m = std::sregex_iterator(json.begin(), json.end(), id); m != std::sregex_iterator(); ++m) {
    ids.push_back(std::stoll((*m)[1]));
  }
  return ids;
}

TEST_F(HistoryWindowTest, ExportsWriteWhatIsShown) {
  make_history(400);
  open_window();
  set_filters("sensor", 1, "", "");
  scroll_to_the_end();
  std::vector<int64_t> shown;
  for (const ShownRow &r : rows()) shown.push_back(r.id);
  ASSERT_GT(shown.size(), 200u);  // more than the first page

  struct Row {
    const char *button;
    const char *file;
    std::vector<int64_t> (*ids)(const std::string &);
  };
  const Row rows_table[] = {
      {"history_export_csv", "shown.csv", csv_ids},
      {"history_export_json", "shown.json", json_ids},
  };
  for (const Row &row : rows_table) {
    SCOPED_TRACE(row.file);
    gtk_button_clicked(GTK_BUTTON(part(row.button)));
    std::string path = dir_ / row.file;
    ASSERT_TRUE(save_through_chooser(path));
    ASSERT_TRUE(wait_gui([&] { return label_text(part("history_status")).rfind("Exported", 0) == 0; }))
        << label_text(part("history_status"));
    EXPECT_EQ(row.ids(read_file(path)), shown);
  }
}

TEST_F(HistoryWindowTest, TheNoticeIsShownOnceAndOneWindowOpens) {
  // A file of another kind: the writer sets it aside, with a notice.
  write_file(dir_ / "history.db", std::string(4096, 'x'));
  ASSERT_TRUE(history_start(sqlite_location(dir_ / "history.db")));
  ASSERT_TRUE(history_flush(30000));
  open_window();
  GtkWidget *notice = part("history_notice");
  ASSERT_TRUE(wait_gui([&] { return gtk_widget_get_visible(notice); }));
  EXPECT_NE(label_text(part("history_notice_label")).find("set aside as"), std::string::npos)
      << label_text(part("history_notice_label"));
  history_window_open();
  EXPECT_EQ(toplevels_titled("Burn history").size(), 1u);
  gtk_widget_destroy(window_);
  open_window();
  wait_gui([] { return false; }, 100);
  EXPECT_FALSE(gtk_widget_get_visible(part("history_notice")));
  // The new history is empty: the list says no burn is recorded.
  ASSERT_TRUE(wait_gui([&] { return all_shown(); }));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(label_text(part("history_status")), "No burns recorded yet.");
}

TEST_F(HistoryWindowTest, AHistoryNotYetMadeSaysSo) {
  setenv(kHistoryEnvVar, (dir_ / "none/history.db").c_str(), 1);
  open_window();
  ASSERT_TRUE(wait_gui([&] {
    return label_text(part("history_status")).rfind("No burns recorded yet", 0) == 0;
  })) << label_text(part("history_status"));
  EXPECT_TRUE(rows().empty());
  unsetenv(kHistoryEnvVar);
}

}  // namespace
