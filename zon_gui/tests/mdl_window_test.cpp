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

#include "mdl_window_fixture.h"

#if defined(__SANITIZE_THREAD__)
// GLib and GTK are not built with ThreadSanitizer; see runner_window_test.cpp.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

using mdltest::MdlWindow;
using mdltest::SimRun;
using mdltest::kBus;
using mdltest::kDevices;
using mdltest::kWaitMs;
using mdltest::nothing_runs;
using mdltest::pump;
using mdltest::wait_gui;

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
  std::vector<std::string> done = {dev(5) + " Success", dev(6) + " Success", dev(7) + " Success"};
  std::sort(done.begin(), done.end());
  EXPECT_EQ(bar_texts(r), done) << "each bar keeps its outcome after the results are answered";
  for (const MdlBarWidget &bar : r->bars) {
    EXPECT_EQ(bar_style_shown(bar.bar), BarLook::kSucceeded);
    EXPECT_FALSE(gtk_widget_get_visible(bar.reason)) << "nothing failed: no reason line";
  }
  save_window_shot(r->window, "mdl-success");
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

// Each failure says why, in its result line and under its device's bar,
// which is painted in the error colour; the bars keep their outcome until
// the next batch starts.
TEST_F(MdlWindow, AFailingAndAKilledDeviceAreErrorsAndTheOtherSucceeds) {
  mdltest::SimBench::knob("ZON_SIM_FAIL_AT", "40", kBus, 6);
  mdltest::SimBench::knob("ZON_SIM_SIGNAL", "9", kBus, 7);
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  click(r->download_btn);
  EXPECT_EQ(mdltest::sorted_lines(results(r)),
            expected("Success", "Error (simulated failure at 40%)", "Error (killed by signal 9)"));
  pump();
  ASSERT_EQ(r->bars.size(), 3u) << "the bars stay after the results";
  for (const MdlBarWidget &bar : r->bars) {
    const std::string text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(bar.bar));
    const std::string reason = gtk_label_get_text(GTK_LABEL(bar.reason));
    if (bar.device == 5) {
      EXPECT_EQ(text, dev(5) + " Success");
      EXPECT_EQ(bar_style_shown(bar.bar), BarLook::kSucceeded);
      EXPECT_FALSE(gtk_widget_get_visible(bar.reason));
      continue;
    }
    EXPECT_EQ(text, dev(bar.device) + " Error");
    EXPECT_EQ(bar_style_shown(bar.bar), BarLook::kFailed);
    EXPECT_EQ(accessible_description(bar.bar), "failed");
    EXPECT_EQ(painted_tint(bar.bar), Tint::kRed) << "device " << bar.device;
    EXPECT_TRUE(gtk_widget_get_visible(bar.reason));
    EXPECT_EQ(reason, bar.device == 6 ? "Item2: Error (simulated failure at 40%)"
                                      : "Item2: Error (killed by signal 9)");
  }
  save_window_shot(r->window, "mdl-failed");

  // The next batch starts afresh: only its devices have bars, running.
  mdltest::SimBench::knob("ZON_SIM_FAIL_AT", "", kBus, 6);
  mdltest::SimBench::knob("ZON_SIM_SIGNAL", "", kBus, 7);
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "200", kBus, 5);
  open_dialog(r);
  tick(r, dev_no(6) - 1);  // untick the two that failed
  tick(r, dev_no(7) - 1);
  click(r->config_save_btn);
  click(r->download_btn);
  ASSERT_TRUE(wait_gui([r] { return r->bars.size() == 1; }));
  EXPECT_EQ(bar_style_shown(r->bars[0].bar), BarLook::kRunning);
  EXPECT_FALSE(gtk_widget_get_visible(r->bars[0].reason));
  save_window_shot(r->window, "mdl-running");
  click(r->cancel_btn);
  results(r);
  ASSERT_TRUE(wait_gui([r] { return bar_style_shown(r->bars[0].bar) == BarLook::kCancelled; }));
  EXPECT_EQ(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(r->bars[0].bar)), dev(5) + " Cancelled");
  EXPECT_FALSE(gtk_widget_get_visible(r->bars[0].reason)) << "the grey bar says it all";
  save_window_shot(r->window, "mdl-cancelled");
}

// Chips whose flash is locked (as after a reset): a batch fails with the
// tool's reason; with "unlock first" ticked the same batch unlocks and
// writes every chip, with "-f" after the image. The switch is one setting
// for every download window.
TEST_F(MdlWindow, UnlockFirstWritesLockedChipsWithoutAnUnlockByHand) {
  for (unsigned device : kDevices) {
    const std::string d = std::to_string(device);
    int status = testsupport::run_process({ZON_SIM_TOOL, "RM7", "rst", "-b", "1", "-d", d.c_str()});
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "reset of " << d;
  }
  g_remove(bench.run_log().c_str());
  mdl_set_unlock_first(false);
  MdlInfo *r = open_window();
  ASSERT_NE(r->unlock_first_check, nullptr);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(r->unlock_first_check)));
  two_rows(r);
  tick_all(r);
  click(r->download_btn);
  const char *locked = "Error (flash locked, unlock it first (ulf, or -f with the command))";
  EXPECT_EQ(mdltest::sorted_lines(results(r)), expected(locked, locked, locked));

  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r->unlock_first_check), TRUE);
  EXPECT_TRUE(mdl_unlock_first());
  g_remove(bench.run_log().c_str());
  click(r->download_btn);
  EXPECT_EQ(mdltest::sorted_lines(results(r)), expected("Success", "Success", "Success"));
  std::vector<SimRun> runs = bench.runs();
  ASSERT_EQ(runs.size(), 6u);
  for (const SimRun &run : runs) {
    ASSERT_GE(run.words.size(), 6u);
    EXPECT_EQ(run.words[5], "-f") << "the unlock flag follows the image";
  }

  MdlInfo *two = open_window();
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(two->unlock_first_check)))
      << "a new window opens with the switch as it was left";
  mdl_set_unlock_first(false);  // as the settings do at start-up
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(r->unlock_first_check)));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(two->unlock_first_check)));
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

// Escape closes the device dialog as its close button does (nothing
// ticked is saved) and, between batches, the window; during a batch it
// does not, since a close stops the batch. No Alt+letter reaches two
// controls of either.
TEST_F(MdlWindow, EscapeClosesTheDialogUnsavedAndTheWindowBetweenBatches) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "200");
  MdlInfo *r = open_window();
  EXPECT_EQ(window_mnemonic_clashes(r->window), std::vector<std::string>{});
  open_dialog(r);
  EXPECT_EQ(window_mnemonic_clashes(r->config_window), std::vector<std::string>{});
  tick(r, 0);
  press_key(r->config_window, GDK_KEY_Escape);
  ASSERT_TRUE(wait_gui([r] { return r->config_window == nullptr; }));
  EXPECT_EQ(node_of(device_at(1)).mdl_checked, 0u) << "Escape saved the tick";

  two_rows(r);
  tick_all(r);
  click(r->download_btn);
  ASSERT_TRUE(wait_gui([r] { return r->bars.size() == 3; }));
  press_key(r->window, GDK_KEY_Escape);
  pump();
  EXPECT_TRUE(r->in_use) << "Escape must not stop a batch";
  click(r->cancel_btn);
  results(r);
  ASSERT_TRUE(wait_gui(nothing_runs));
  press_key(r->window, GDK_KEY_Escape);
  EXPECT_TRUE(wait_gui([r] { return !r->in_use; }));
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
  const std::string lost = "Error (simulated failure at 50%)";
  std::vector<std::string> expected_lines = {
      line(5, 1, "Success"), line(5, 2, "Success"), line(7, 1, "Success"), line(7, 2, "Success"),
      pulled + "-RM7-dl_item1:" + lost, pulled + "-RM7-dl_item2:" + lost};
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
    if (l == pulled + "-RM7-dl_item2:Error (device gone)") l = pulled + "-RM7-dl_item2:" + lost;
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
  ASSERT_TRUE(unplug_idle_evk(6));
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
