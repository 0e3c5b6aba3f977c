// The multi-device window's test fixture: three simulated EVKs on a
// simulated USB bus (found by the real scan thread), the simulator as the
// tool in a state directory of its own, two images, and the helpers that
// work the window as a user does (the item table, the device dialog, the
// buttons, the bars and the results dialog). Shared by the window's tests.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "devices_sim_support.h"
#include "mdl_sim_support.h"
#include "run/evk_claims.h"
#include "run/tool_run.h"
#include "multi_download/mdl_record.h"
#include "multi_download/mdl_window.h"
#include "window_test_support.h"

namespace mdltest {

inline bool nothing_runs() { return tool_run_live_count() == 0 && evk_claims_held() == 0; }

const unsigned kBus = 1;
const unsigned kDevices[] = {5, 6, 7};
const int kWaitMs = 30000;

inline void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

inline bool wait_gui(const std::function<bool()> &done, int ms = kWaitMs) {
  return devtest::wait_until(done, ms, pump);
}

inline std::string path_of(int row) { return std::to_string(row); }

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

  // Unplugs an EVK of bus kBus that no run is using (see devtest::unplug_idle_evk).
  bool unplug_idle_evk(unsigned device) {
    return devtest::unplug_idle_evk(bed, kBus, device, kWaitMs, pump);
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

}  // namespace mdltest
