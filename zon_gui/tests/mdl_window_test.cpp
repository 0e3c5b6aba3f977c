// The multi-device download windows in a real GTK main loop, with three
// simulated EVKs on a simulated USB bus (found by the real scan thread) and
// the simulator as the tool, paced, failing or hanging per device: the item
// table's editing and marks, the device dialog, a whole batch with its bars
// and results dialog, failures, a hung device with Cancel, closing in the
// middle of a batch, and three windows at most. Needs a display (label
// "gui") and the umockdev preload; one process per test.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices_sim_support.h"
#include "mdl_sim_support.h"
#include "run/evk_claims.h"
#include "run/tool_run.h"
#include "multi_download/mdl_record.h"
#include "multi_download/mdl_window.h"

#if defined(__SANITIZE_THREAD__)
// GLib and GTK are not built with ThreadSanitizer; see runner_window_test.cpp.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

bool nothing_runs() { return tool_run_live_count() == 0 && evk_claims_held() == 0; }

using mdltest::SimRun;

const unsigned kBus = 1;
const unsigned kDevices[] = {5, 6, 7};
const int kWaitMs = 30000;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool wait_gui(const std::function<bool()> &done, int ms = kWaitMs) {
  return devtest::wait_until(done, ms, pump);
}

std::string path_of(int row) { return std::to_string(row); }

class MdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    bed = usb_sim_start();
    ASSERT_NE(bed, nullptr);
    app_state_init();
    evk_link = evklink_init();
    else_evk_link = evklink_init();
    set_scan_vid_pid();
    for (unsigned device : kDevices) {
      ASSERT_TRUE(usb_sim_plug(bed, {kBus, device, 0x2E51, 0x4A61, "Vantor EVK", true}));
    }
    devtest::reserve_sim_knobs();
    device_menu_listen_to_scan();
    dev_scan_init();
    ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 3; }));
    file_path.PATH_TOOL = ZON_SIM_TOOL;
    file_path.PATH_ICON_DIR = ZON_TEST_ICON_DIR;
    home.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(home.main_window);
    bench.start();
    for (unsigned device : kDevices) bench.unlock(ZON_SIM_TOOL, kBus, device);
    first = bench.image("first.bin", 4096);
    second = bench.image("second.bin", 6000);
  }

  void TearDown() override {
    for (MdlInfo &record : mdls) {
      if (record.in_use) gtk_widget_destroy(record.window);
    }
    pump();
    EXPECT_TRUE(wait_gui(nothing_runs)) << "a child outlived its window";
    bench.finish();
  }

  MdlInfo *open_window() {
    int before = open_count();
    mdl_init();
    EXPECT_EQ(open_count(), before + 1);
    pump();
    return &mdls[before];
  }

  static int open_count() {
    int count = 0;
    for (const MdlInfo &record : mdls) count += record.in_use;
    return count;
  }

  // --- the item table ---

  static void type_start(MdlInfo *r, int row, const char *text) {
    g_signal_emit_by_name(r->start_cell, "edited", path_of(row).c_str(), text);
  }
  static void type_path(MdlInfo *r, int row, const std::string &path) {
    g_signal_emit_by_name(r->path_cell, "edited", path_of(row).c_str(), path.c_str());
  }
  static std::string cell(MdlInfo *r, int row, int column) {
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(r->items), &iter, nullptr, row)) return "(no row)";
    if (column == ITEM_COL_NO) {
      guint number = 0;
      gtk_tree_model_get(GTK_TREE_MODEL(r->items), &iter, column, &number, -1);
      return std::to_string(number);
    }
    gchar *text = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(r->items), &iter, column, &text, -1);
    std::string out = text ? text : "(unset)";
    g_free(text);
    return out;
  }
  static std::vector<std::string> numbers(MdlInfo *r) {
    std::vector<std::string> out;
    for (int row = 0; row < r->item_count; ++row) out.push_back(cell(r, row, ITEM_COL_NO));
    return out;
  }
  static void click_row(MdlInfo *r, int row) {
    GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_row_activated(GTK_TREE_VIEW(r->item_view), path,
                                gtk_tree_view_get_column(GTK_TREE_VIEW(r->item_view), 0));
    gtk_tree_path_free(path);
  }
  static void click(GtkWidget *button) {
    gtk_button_clicked(GTK_BUTTON(button));
    pump();
  }

  // Rows 1 and 2: the two images at 0 and 0x8000.
  void two_rows(MdlInfo *r) {
    type_start(r, 0, "0");
    type_path(r, 0, first);
    type_start(r, 1, "8000");
    type_path(r, 1, second);
  }

  // --- the device dialog ---

  static void open_dialog(MdlInfo *r) {
    click(r->select_btn);
    ASSERT_NE(r->config_window, nullptr);
  }
  static std::string dialog_cell(MdlInfo *r, int row, int column) {
    GtkTreeIter iter;
    GtkTreeModel *model = GTK_TREE_MODEL(r->config_store);
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return "(no row)";
    gchar *text = nullptr;
    gtk_tree_model_get(model, &iter, column, &text, -1);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  static void tick(MdlInfo *r, int row) {
    g_signal_emit_by_name(r->config_tick_cell, "toggled", path_of(row).c_str());
  }
  static void pick_chip(MdlInfo *r, int row, const char *chip) {
    g_signal_emit_by_name(r->config_chip_cell, "edited", path_of(row).c_str(), chip);
  }
  // Ticks every device for the window with its scanned chip and saves.
  static void tick_all(MdlInfo *r) {
    open_dialog(r);
    for (int row = 0; row < 3; ++row) tick(r, row);
    click(r->config_save_btn);
    ASSERT_EQ(r->config_window, nullptr) << "the dialog stayed open";
  }

  // --- downloads ---

  // Waits for the results dialog, answers it and returns its result lines
  // (and its heading through `summary`).
  static std::string results(MdlInfo *r, std::string *summary = nullptr) {
    EXPECT_TRUE(wait_gui([r] { return r->results_dialog != nullptr; })) << "no results dialog";
    if (r->results_dialog == nullptr) return "";
    gchar *text = nullptr;
    g_object_get(r->results_dialog, "text", &text, nullptr);
    if (summary != nullptr) *summary = text ? text : "";
    g_free(text);
    std::string lines = r->results_lines ? gtk_label_get_text(GTK_LABEL(r->results_lines)) : "";
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(r->results_dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(r->results_dialog)), GTK_WINDOW(r->window));
    gtk_dialog_response(GTK_DIALOG(r->results_dialog), GTK_RESPONSE_OK);
    pump();
    return lines;
  }
  static std::vector<std::string> bar_texts(MdlInfo *r) {
    std::vector<std::string> out;
    for (const MdlBarWidget &bar : r->bars) {
      const char *text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(bar.bar));
      out.push_back(text ? text : "");
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The "Dev%d" number of a device: its place in the list, which follows
  // the scan's order of discovery, not the addresses.
  static int dev_no(unsigned device) {
    DeviceListGuard guard(device_list_mutex());
    int position = 0;
    for (EvkLink *node = evk_link->next; node; node = node->next) {
      ++position;
      if (node->bus == kBus && node->device == device) return position;
    }
    return 0;
  }
  static unsigned device_at(int number) {
    DeviceListGuard guard(device_list_mutex());
    EvkLink *node = link_list_n(evk_link, number - 1);
    return node ? node->device : 0;
  }
  static std::string dev(unsigned device) { return "Dev" + std::to_string(dev_no(device)); }
  // The result line of a device's row.
  static std::string line(unsigned device, int item, const char *word, const char *chip = "RM7") {
    return dev(device) + "-" + chip + "-dl_item" + std::to_string(item) + ":" + word;
  }
  // The sorted result lines when every device's two rows end with the
  // given words (device 5, 6, 7).
  static std::vector<std::string> expected(const char *w5, const char *w6, const char *w7) {
    std::vector<std::string> lines;
    for (int item = 1; item <= 2; ++item) {
      lines.push_back(line(5, item, w5));
      lines.push_back(line(6, item, w6));
      lines.push_back(line(7, item, w7));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static EvkLink node_of(unsigned device) {
    DeviceListGuard guard(device_list_mutex());
    EvkLink copy{};
    if (EvkLink *node = link_find(evk_link, kBus, device)) copy = *node;
    return copy;
  }

  UMockdevTestbed *bed = nullptr;
  mdltest::SimBench bench;
  std::string first, second;
};

TEST_F(MdlWindow, TableEditsAddressesFilesAndMarksOverlapsAcrossAllRows) {
  MdlInfo *r = open_window();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(r->window)), "mutiple downloads");
  EXPECT_EQ(numbers(r), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(r->current_row, 0);
  EXPECT_EQ(cell(r, 0, ITEM_COL_START), "(unset)");

  for (auto typed : std::vector<std::pair<const char *, const char *>>{
           {"1000", "0x1000"}, {"0x1000", "0x1000"}, {"1000zz", "0x1000"}, {"0", "0"}, {"xyz", "0"}}) {
    type_start(r, 0, typed.first);
    EXPECT_EQ(cell(r, 0, ITEM_COL_START), typed.second) << typed.first;
  }
  // A file for a row without a start: path and size, no end yet.
  type_path(r, 1, first);
  EXPECT_EQ(cell(r, 1, ITEM_COL_SIZE), "4096");
  EXPECT_EQ(cell(r, 1, ITEM_COL_END), "(unset)");
  type_start(r, 1, "1000");
  EXPECT_EQ(cell(r, 1, ITEM_COL_END), "0x2000");
  // A path that names no readable file changes nothing.
  type_path(r, 1, bench.dir() + "/missing.bin");
  type_path(r, 1, bench.dir());
  EXPECT_EQ(cell(r, 1, ITEM_COL_PATH), first);

  // Row 1 at 0 touches row 2 at 0x1000: no overlap. Row 3 inside both.
  type_path(r, 0, first);
  EXPECT_EQ(cell(r, 0, ITEM_COL_END), "0x1000");
  EXPECT_EQ(cell(r, 0, ITEM_COL_END_COLOUR), "black");
  EXPECT_EQ(cell(r, 1, ITEM_COL_START_COLOUR), "black");
  type_start(r, 2, "800");
  type_path(r, 2, first);
  EXPECT_EQ(cell(r, 0, ITEM_COL_END_COLOUR), "red");
  EXPECT_EQ(cell(r, 1, ITEM_COL_START_COLOUR), "red");
  EXPECT_EQ(cell(r, 2, ITEM_COL_START_COLOUR), "red");
  EXPECT_EQ(cell(r, 2, ITEM_COL_END_COLOUR), "red");
  // A new file in row 3 moves its end; marks follow every row.
  type_path(r, 2, bench.image("small.bin", 16));
  EXPECT_EQ(cell(r, 2, ITEM_COL_END), "0x810");
  EXPECT_EQ(cell(r, 0, ITEM_COL_START_COLOUR), "red") << "row 1 still holds row 3";
  EXPECT_EQ(cell(r, 1, ITEM_COL_START_COLOUR), "black");
  type_start(r, 2, "10000");
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(cell(r, row, ITEM_COL_START_COLOUR), "black") << row;
    EXPECT_EQ(cell(r, row, ITEM_COL_END_COLOUR), "black") << row;
  }

  // Remove row 2 of 3: the old row 3 becomes row 2.
  click_row(r, 1);
  EXPECT_EQ(r->current_row, 1);
  click(r->remove_btn);
  EXPECT_EQ(numbers(r), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(cell(r, 1, ITEM_COL_START), "0x10000");
  // Removing the last row moves the current row to the new last row.
  click(r->remove_btn);
  EXPECT_EQ(r->current_row, 0);
  click(r->add_btn);
  click(r->add_btn);
  EXPECT_EQ(numbers(r), (std::vector<std::string>{"1", "2", "3"}));
  click(r->clear_btn);
  EXPECT_EQ(r->item_count, 0);
  click(r->remove_btn);  // nothing to remove
  EXPECT_EQ(r->item_count, 0);
  EXPECT_EQ(r->current_row, 0);
}

TEST_F(MdlWindow, FileButtonFillsTheCurrentRowAboveTwoGigabytes) {
  MdlInfo *r = open_window();
  type_start(r, 1, "80000000");
  click_row(r, 1);
  click(r->file_btn);
  ASSERT_NE(r->file_dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(r->file_dialog)), "select download file");
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(r->file_dialog);
  gtk_file_chooser_set_filename(chooser, second.c_str());
  ASSERT_TRUE(wait_gui([&] {
    gchar *chosen = gtk_file_chooser_get_filename(chooser);
    bool ready = chosen != nullptr && second == chosen;
    g_free(chosen);
    return ready;
  }));
  gtk_dialog_response(GTK_DIALOG(r->file_dialog), GTK_RESPONSE_ACCEPT);
  pump();
  EXPECT_EQ(r->file_dialog, nullptr);
  EXPECT_EQ(cell(r, 1, ITEM_COL_PATH), second);
  EXPECT_EQ(cell(r, 1, ITEM_COL_SIZE), "6000");
  EXPECT_EQ(cell(r, 1, ITEM_COL_END), "0x80001770");
  EXPECT_EQ(cell(r, 0, ITEM_COL_PATH), "(unset)");

  // Cancel in the chooser changes nothing.
  click_row(r, 0);
  click(r->file_btn);
  gtk_dialog_response(GTK_DIALOG(r->file_dialog), GTK_RESPONSE_CANCEL);
  pump();
  EXPECT_EQ(cell(r, 0, ITEM_COL_PATH), "(unset)");
}

// An image of 2 GiB and more keeps its true size and end address (a sparse
// file: the size is what counts, not the bytes on disk).
TEST_F(MdlWindow, AnImageOfThreeGibibytesShowsItsTrueSize) {
  MdlInfo *r = open_window();
  const std::string big = bench.dir() + "/big.bin";
  FILE *f = fopen(big.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), 3LL << 30), 0);
  fclose(f);
  type_start(r, 0, "0");
  type_path(r, 0, big);
  EXPECT_EQ(cell(r, 0, ITEM_COL_SIZE), "3221225472");
  EXPECT_EQ(cell(r, 0, ITEM_COL_END), "0xc0000000");
}

// Two rows to three EVKs, each at its own pace: six children, one per
// device at a time, the devices together; the exact words per device and
// row; bars per device; one truthful results dialog.
TEST_F(MdlWindow, BatchToThreeEvksRunsDevicesTogetherAndReportsEveryJob) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "15", kBus, 5);
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "40", kBus, 6);
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "25", kBus, 7);
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  click(r->download_btn);
  EXPECT_FALSE(gtk_widget_get_sensitive(r->download_btn));
  ASSERT_TRUE(wait_gui([r] { return r->bars.size() == 3; }));
  const std::string slowest = dev(6) + " Item1 Downloading [";
  EXPECT_TRUE(wait_gui([r, slowest] {
    for (const std::string &text : bar_texts(r)) {
      if (text.rfind(slowest, 0) == 0) return true;
    }
    return false;
  })) << "the slowest device's bar never showed a percentage";

  std::string summary;
  EXPECT_EQ(mdltest::sorted_lines(results(r, &summary)), expected("Success", "Success", "Success"));
  EXPECT_EQ(summary, "6 downloads ended: 6 Success, 0 Error");
  EXPECT_EQ(bar_texts(r), std::vector<std::string>{}) << "bars stay only until the results are answered";
  EXPECT_TRUE(wait_gui([r] { return gtk_widget_get_sensitive(r->download_btn); }));
  EXPECT_TRUE(nothing_runs());

  std::vector<SimRun> runs = bench.runs();
  ASSERT_EQ(runs.size(), 6u);
  for (unsigned device : kDevices) {
    std::vector<SimRun> own = mdltest::runs_of(runs, kBus, device);
    ASSERT_EQ(own.size(), 2u);
    const std::string d = std::to_string(device);
    EXPECT_EQ(own[0].words, (std::vector<std::string>{"RM7", "wf", "0", "-i", first, "-b", "1",
                                                      "-d", d, "-p"}));
    EXPECT_EQ(own[1].words, (std::vector<std::string>{"RM7", "wf", "0x8000", "-i", second, "-b",
                                                      "1", "-d", d, "-p"}));
    EXPECT_LT(own[0].end_mark, own[1].start_mark) << "device " << device;
  }
  std::vector<SimRun> dev5 = mdltest::runs_of(runs, kBus, 5), dev6 = mdltest::runs_of(runs, kBus, 6);
  EXPECT_TRUE(mdltest::overlapped(dev5[0], dev6[0]) || mdltest::overlapped(dev5[1], dev6[0]))
      << "devices 5 and 6 never downloaded at the same time";
}

TEST_F(MdlWindow, AFailingAndAKilledDeviceAreErrorsAndTheOtherSucceeds) {
  mdltest::SimBench::knob("ZON_SIM_FAIL_AT", "40", kBus, 6);
  mdltest::SimBench::knob("ZON_SIM_SIGNAL", "9", kBus, 7);
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  click(r->download_btn);
  EXPECT_EQ(mdltest::sorted_lines(results(r)), expected("Success", "Error", "Error"));
}

TEST_F(MdlWindow, AHungDeviceLetsTheOthersShowTheirOutcomeAndCancelEndsIt) {
  mdltest::SimBench::knob("ZON_SIM_HANG", "1", kBus, 7);
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  click(r->download_btn);
  std::vector<std::string> shown = {dev(5) + " Success", dev(6) + " Success",
                                    dev(7) + " Item1 Downloading..."};
  std::sort(shown.begin(), shown.end());
  EXPECT_TRUE(wait_gui([r, shown] { return bar_texts(r) == shown; }))
      << ::testing::PrintToString(bar_texts(r));
  EXPECT_EQ(r->results_dialog, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(r->download_btn));
  click(r->cancel_btn);
  EXPECT_EQ(mdltest::sorted_lines(results(r)), expected("Success", "Success", "Error (cancelled)"));
  for (const SimRun &run : bench.runs()) EXPECT_TRUE(mdltest::process_gone(run.pid));
  EXPECT_TRUE(nothing_runs());
}

TEST_F(MdlWindow, CancelWithNothingRunningSaysNoDownloadsRan) {
  MdlInfo *r = open_window();
  click(r->cancel_btn);
  std::string summary;
  EXPECT_EQ(results(r, &summary), "");
  EXPECT_EQ(summary, "No downloads ran.");
}

TEST_F(MdlWindow, ClosingMidBatchKillsEveryChildAndFreesTheRecord) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "300");
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  click(r->download_btn);
  ASSERT_TRUE(wait_gui([this] { return bench.runs().size() == 3; }));
  ASSERT_TRUE(wait_gui([r] { return r->bars.size() == 3; }));
  open_dialog(r);
  GtkWidget *window = r->window;
  gtk_window_close(GTK_WINDOW(window));
  ASSERT_TRUE(wait_gui([r] { return !r->in_use; }));
  ASSERT_TRUE(wait_gui(nothing_runs, 5000)) << "every child is stopped with the window";
  for (const SimRun &run : bench.runs()) EXPECT_TRUE(mdltest::process_gone(run.pid)) << run.pid;
  EXPECT_EQ(bench.runs().size(), 3u) << "a second row started after the close";
  EXPECT_EQ(r->config_window, nullptr);
  for (unsigned device : kDevices) {
    EXPECT_EQ(node_of(device).mdl_window, static_cast<uint32_t>(MDL_WINDOW_NONE));
    EXPECT_EQ(node_of(device).mdl_checked, 0u);
  }
  pump();  // late timer ticks and queued events find nothing to touch

  MdlInfo *again = open_window();
  EXPECT_EQ(again, r) << "the freed slot is taken again";
  EXPECT_EQ(numbers(again), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(cell(again, 0, ITEM_COL_START), "(unset)");
  EXPECT_TRUE(again->bars.empty());
}

// The main window closing (the program's end) takes the download window
// and its batch along: no download child outlives them.
TEST_F(MdlWindow, ClosingTheMainWindowEndsTheBatch) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "300");
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  click(r->download_btn);
  ASSERT_TRUE(wait_gui([this] { return bench.runs().size() == 3; }));
  gtk_widget_destroy(home.main_window);
  home.main_window = nullptr;
  EXPECT_FALSE(r->in_use);
  ASSERT_TRUE(wait_gui(nothing_runs, 5000));
  for (const SimRun &run : bench.runs()) EXPECT_TRUE(mdltest::process_gone(run.pid)) << run.pid;
}

TEST_F(MdlWindow, AtMostThreeWindowsOpen) {
  for (int i = 0; i < 3; ++i) open_window();
  mdl_init();
  pump();
  EXPECT_EQ(open_count(), 3);
  int shown = 0;
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    const char *title = gtk_window_get_title(GTK_WINDOW(l->data));
    shown += title != nullptr && std::string(title) == "mutiple downloads";
  }
  g_list_free(windows);
  EXPECT_EQ(shown, 3);
  gtk_widget_destroy(mdls[1].window);
  pump();
  EXPECT_EQ(open_count(), 2);
  mdl_init();
  EXPECT_TRUE(mdls[1].in_use) << "the first free slot is used";
}

// Two windows with the same EVK: the second saves it while the first's
// batch runs on it. The two windows' downloads to it take turns, the
// second's bar says whom it waits for, and both batches succeed.
TEST_F(MdlWindow, TwoWindowsSavingOneEvkNeverRunTwoChildrenOnIt) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "60");
  const unsigned shared = device_at(1);
  MdlInfo *one = open_window();
  two_rows(one);
  open_dialog(one);
  tick(one, 0);
  click(one->config_save_btn);
  click(one->download_btn);
  ASSERT_TRUE(wait_gui([this] { return !bench.runs().empty(); }));

  MdlInfo *two = open_window();
  two_rows(two);
  open_dialog(two);
  tick(two, 0);  // taken from the first window while its batch runs
  click(two->config_save_btn);
  ASSERT_EQ(two->config_window, nullptr);
  click(two->download_btn);
  const std::string waiting = dev(shared) + " Item1 Waiting (EVK in use by multi-device download 1)";
  EXPECT_TRUE(wait_gui([two, waiting] { return bar_texts(two) == std::vector<std::string>{waiting}; }))
      << ::testing::PrintToString(bar_texts(two));

  std::vector<std::string> both = {line(shared, 1, "Success"), line(shared, 2, "Success")};
  EXPECT_EQ(mdltest::sorted_lines(results(one)), both);
  EXPECT_EQ(mdltest::sorted_lines(results(two)), both);
  std::vector<SimRun> runs = mdltest::runs_of(bench.runs(), kBus, shared);
  ASSERT_EQ(runs.size(), 4u);
  for (size_t i = 0; i < runs.size(); ++i) {
    for (size_t j = i + 1; j < runs.size(); ++j) {
      EXPECT_FALSE(mdltest::overlapped(runs[i], runs[j])) << "two children on one EVK at once";
    }
  }
}

// The dialog sorted in reverse: the first row is now Dev3, and what is set
// there goes to device 7 and to no other.
TEST_F(MdlWindow, SortingTheDialogKeepsEachRowTiedToItsDevice) {
  MdlInfo *r = open_window();
  two_rows(r);
  open_dialog(r);
  EXPECT_EQ(dialog_cell(r, 0, 1), "Dev1(vid:2e51,pid:4a61)");
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(r->config_store), 1, GTK_SORT_DESCENDING);
  EXPECT_EQ(dialog_cell(r, 0, 1), "Dev3(vid:2e51,pid:4a61)");
  tick(r, 0);
  pick_chip(r, 0, "SK07_i");
  click(r->config_save_btn);
  ASSERT_EQ(r->config_window, nullptr);
  const unsigned third = device_at(3), first_listed = device_at(1);
  EXPECT_EQ(node_of(third).mdl_checked, 1u);
  EXPECT_STREQ(node_of(third).chip, "SK07");
  EXPECT_EQ(node_of(first_listed).mdl_checked, 0u);
  EXPECT_STREQ(node_of(first_listed).chip, "RM7");

  click(r->download_btn);
  EXPECT_EQ(mdltest::sorted_lines(results(r)),
            (std::vector<std::string>{"Dev3-SK07-dl_item1:Success", "Dev3-SK07-dl_item2:Success"}));
  for (const SimRun &run : bench.runs()) {
    EXPECT_EQ(run.device, third);
    EXPECT_EQ(run.words[0], "SK07");
  }
}

TEST_F(MdlWindow, EveryTickedDeviceNeedsAnAcceptedChip) {
  MdlInfo *r = open_window();
  open_dialog(r);
  tick(r, 0);
  tick(r, 1);
  pick_chip(r, 1, "QN40");
  click(r->config_save_btn);
  ASSERT_NE(r->config_window, nullptr) << "the dialog must stay open";
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(r->config_label)), "Please configure connected chip.");
  EXPECT_EQ(node_of(device_at(1)).mdl_checked, 0u) << "nothing is saved while a chip is missing";
  pick_chip(r, 1, "RM6");
  click(r->config_save_btn);
  EXPECT_EQ(r->config_window, nullptr);
  EXPECT_STREQ(node_of(device_at(2)).chip, "KV66");
  open_dialog(r);
  EXPECT_EQ(dialog_cell(r, 1, 3), "RM6");
}

TEST_F(MdlWindow, DownloadWithoutTickedDevicesOpensTheDialogAndRunsNothing) {
  MdlInfo *r = open_window();
  two_rows(r);
  click(r->download_btn);
  EXPECT_NE(r->config_window, nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(r->download_btn));
  pump();
  EXPECT_TRUE(bench.runs().empty());
}

// A device ticked in window 1 is red and unticked in window 2; ticking it
// there moves it, and window 1 no longer downloads to it.
TEST_F(MdlWindow, ADeviceTakenByAnotherWindowMoves) {
  MdlInfo *one = open_window();
  tick_all(one);
  MdlInfo *two = open_window();
  open_dialog(two);
  EXPECT_EQ(dialog_cell(two, 0, 2), "red");
  tick(two, 0);
  click(two->config_save_btn);
  const unsigned moved = device_at(1);
  EXPECT_EQ(node_of(moved).mdl_window, 1u);
  two_rows(one);
  click(one->download_btn);
  std::vector<std::string> lines = mdltest::sorted_lines(results(one));
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_TRUE(mdltest::runs_of(bench.runs(), kBus, moved).empty());
}

// An EVK pulled out in the middle of a batch: the tool loses it part way
// through (the simulator fails at 50%, as the tool does when its device
// stops answering), the others finish, the results say which rows of which
// device failed, the window still answers, and once the EVK is plugged back
// a new batch reaches all three.
TEST_F(MdlWindow, AnEvkUnpluggedMidBatchFailsAloneAndComesBack) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "10");
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "60", kBus, 6);
  mdltest::SimBench::knob("ZON_SIM_FAIL_AT", "50", kBus, 6);
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  const std::string pulled = dev(6);
  // The result lines name devices by their place in the list at Download.
  // The second row of the pulled EVK fails either way: "Error (device
  // gone)" when the scan has seen it go before that row's turn, else the
  // tool's own "Error".
  std::vector<std::string> expected_lines = {
      line(5, 1, "Success"), line(5, 2, "Success"), line(7, 1, "Success"), line(7, 2, "Success"),
      pulled + "-RM7-dl_item1:Error", pulled + "-RM7-dl_item2:Error"};
  std::sort(expected_lines.begin(), expected_lines.end());
  click(r->download_btn);
  ASSERT_TRUE(wait_gui([r, pulled] {
    for (const std::string &text : bar_texts(r)) {
      if (text.rfind(pulled + " Item1 Downloading [", 0) == 0) return true;
    }
    return false;
  })) << "device 6 never showed its progress";
  ASSERT_TRUE(usb_sim_unplug(bed, kBus, 6));
  std::string summary;
  const std::string lines = results(r, &summary);
  std::vector<std::string> shown = mdltest::sorted_lines(lines);
  for (std::string &l : shown) {
    if (l == pulled + "-RM7-dl_item2:Error (device gone)") l = pulled + "-RM7-dl_item2:Error";
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, expected_lines) << lines;
  EXPECT_EQ(summary, "6 downloads ended: 4 Success, 2 Error");
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 2; })) << "the scan never saw it go";
  EXPECT_TRUE(wait_gui([r] { return gtk_widget_get_sensitive(r->download_btn); }));
  EXPECT_TRUE(wait_gui(nothing_runs));

  // Still answering: Cancel with nothing running says so within a second
  // (the click queued at the priority of the display's events).
  const gint64 clicked = g_get_monotonic_time();
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer button) -> gboolean {
    gtk_button_clicked(GTK_BUTTON(button));
    return G_SOURCE_REMOVE;
  }, r->cancel_btn, nullptr);
  ASSERT_TRUE(wait_gui([r] { return r->results_dialog != nullptr; }, 5000));
  EXPECT_LE(g_get_monotonic_time() - clicked, 1000 * 1000);
  EXPECT_EQ(results(r), "");

  // Plugged back: listed again, last, as a new device that the user ticks
  // for the window once more; the next batch reaches every EVK.
  g_setenv("ZON_SIM_FAIL_AT_1_6", "", TRUE);
  ASSERT_TRUE(usb_sim_plug(bed, {kBus, 6, 0x2E51, 0x4A61, "Vantor EVK", true}));
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 3; }));
  EXPECT_EQ(device_at(3), 6u);
  open_dialog(r);
  tick(r, 2);
  click(r->config_save_btn);
  ASSERT_EQ(r->config_window, nullptr);
  click(r->download_btn);
  std::vector<std::string> again = mdltest::sorted_lines(results(r));
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const std::string &l) { return l.find(":Success") != std::string::npos; }),
            6) << ::testing::PrintToString(again);
}

// A configured device unplugged before Download is reported, not skipped.
TEST_F(MdlWindow, AnUnpluggedConfiguredDeviceIsReportedAsGone) {
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  auto gone_line = [](int item) {
    return "EVK 1:6-RM7-dl_item" + std::to_string(item) + ":Error (device gone)";
  };
  ASSERT_TRUE(usb_sim_unplug(bed, kBus, 6));
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 2; }));
  click(r->download_btn);
  // Device 6 is named by its bus and address: its old number may belong to
  // another EVK by now.
  std::vector<std::string> lines = {line(5, 1, "Success"), line(5, 2, "Success"),
                                    line(7, 1, "Success"), line(7, 2, "Success"),
                                    gone_line(1), gone_line(2)};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(mdltest::sorted_lines(results(r)), lines);
  EXPECT_TRUE(mdltest::runs_of(bench.runs(), kBus, 6).empty());
  EXPECT_EQ(mdltest::runs_of(bench.runs(), kBus, 7).size(), 2u);
}

}  // namespace
