// A multi-device window as a line station, in a real GTK main loop with
// three simulated EVKs on a simulated USB bus and the simulator as the tool:
// a recipe saved and opened again gives the same batch, an image that does
// not match its recipe is refused before anything is burned, each board
// gets the next serial number from the burn history (and a second batch
// goes on after them), and in the automatic mode every EVK plugged in is
// burned once per plug-in. Needs a display (label "gui") and the umockdev
// preload; one process per test.
#include <glib/gstdio.h>

#include <fstream>
#include <set>

#include "history/history_store.h"
#include "history/history_writer.h"
#include "history_test_support.h"
#include "mdl_window_fixture.h"
#include "multi_download/recipe.h"

#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

using mdltest::kBus;
using mdltest::MdlWindow;
using mdltest::nothing_runs;
using mdltest::pump;
using mdltest::SimRun;
using mdltest::wait_gui;

class MdlStation : public MdlWindow {
 protected:
  void TearDown() override {
    MdlWindow::TearDown();
    if (history_running()) history_stop(5000);
  }

  // Works the recipe chooser of `r` as a user: the button, a file name,
  // the chooser's accept button.
  void choose_recipe(MdlInfo *r, GtkWidget *button, const std::string &path) {
    click(button);
    ASSERT_NE(r->recipe_dialog, nullptr);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(r->recipe_dialog);
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar *dir = g_path_get_dirname(path.c_str());
      gchar *name = g_path_get_basename(path.c_str());
      gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(dir);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
      ASSERT_TRUE(wait_gui([&] {
        gchar *chosen = gtk_file_chooser_get_filename(chooser);
        bool ready = chosen != nullptr && path == chosen;
        g_free(chosen);
        return ready;
      }));
    }
    gtk_dialog_response(GTK_DIALOG(r->recipe_dialog), GTK_RESPONSE_ACCEPT);
    pump();
  }

  // The texts of the message dialogs shown since the last call (answered).
  std::vector<std::string> messages() {
    std::vector<std::string> texts;
    answer_message_dialogs_with_ok(texts);
    return texts;
  }

  void start_history() {
    HistoryLocation location = history_location_from_text(bench.dir() + "/history.db", "");
    ASSERT_TRUE(history_start(location));
  }

  std::string recipe_text(bool serial) {
    std::string text = "[recipe]\nchip=RM7\n\n[image 1]\naddress=0\nfile=first.bin\n";
    if (serial) {
      text += "\n[serial]\naddress=0x3f000\nwidth=4\norder=little\nfirst=1000\nstep=1\n";
    }
    return text;
  }

  std::string write_recipe(const std::string &name, const std::string &text) {
    std::string path = bench.dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(MdlStation, ARecipeSavedAndOpenedAgainGivesTheSameBatch) {
  MdlInfo *r = open_window();
  two_rows(r);
  tick_all(r);
  const std::string path = bench.dir() + "/line.ini";
  choose_recipe(r, r->save_recipe_btn, path);
  ASSERT_TRUE(wait_gui([&] { return r->has_recipe; })) << ::testing::PrintToString(messages());
  Recipe saved;
  std::vector<std::string> problems;
  ASSERT_TRUE(recipe_load(path, &saved, &problems)) << ::testing::PrintToString(problems);
  ASSERT_EQ(saved.images.size(), 2u);
  EXPECT_EQ(saved.images[1].address, 0x8000u);
  EXPECT_EQ(saved.images[1].file, second);
  EXPECT_EQ(saved.images[0].sha256.size(), 64u) << "the bytes are pinned";

  click(r->download_btn);
  std::vector<std::string> first_batch = mdltest::sorted_lines(results(r));
  std::vector<std::string> first_words;
  for (const SimRun &run : bench.runs()) first_words.push_back(::testing::PrintToString(run.words));

  // A new window opens the recipe again: the same rows, the same batch.
  gtk_widget_destroy(r->window);
  pump();
  g_remove(bench.run_log().c_str());
  MdlInfo *again = open_window();
  EXPECT_TRUE(again->has_recipe) << "the slot's last recipe is reopened";
  EXPECT_EQ(cell(again, 1, ITEM_COL_START), "0x8000");
  EXPECT_EQ(cell(again, 1, ITEM_COL_PATH), second);
  tick_all(again);
  click(again->download_btn);
  EXPECT_EQ(mdltest::sorted_lines(results(again)), first_batch);
  std::vector<std::string> again_words;
  for (const SimRun &run : bench.runs()) again_words.push_back(::testing::PrintToString(run.words));
  std::sort(first_words.begin(), first_words.end());
  std::sort(again_words.begin(), again_words.end());
  EXPECT_EQ(again_words, first_words);
}

TEST_F(MdlStation, AnImageThatDoesNotMatchItsRecipeIsRefusedBeforeAnythingIsBurned) {
  MdlInfo *r = open_window();
  const std::string path = write_recipe("line.ini", recipe_text(false));
  Recipe recipe;
  std::vector<std::string> problems;
  ASSERT_TRUE(recipe_load(path, &recipe, &problems));
  recipe.images[0].sha256 = std::string(64, 'a');  // what the image was when the recipe was made
  ASSERT_TRUE(recipe_save(path, recipe, &problems)) << ::testing::PrintToString(problems);
  choose_recipe(r, r->open_recipe_btn, path);
  ASSERT_TRUE(r->has_recipe) << ::testing::PrintToString(messages());
  tick_all(r);
  click(r->download_btn);
  std::vector<std::string> shown;
  ASSERT_TRUE(wait_gui([&] {
    for (const std::string &text : messages()) shown.push_back(text);
    return !shown.empty();
  }));
  EXPECT_NE(shown[0].find("Nothing was burned"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("first.bin"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find(std::string(64, 'a')), std::string::npos) << "the expected digest";
  EXPECT_NE(shown[0].find("SHA-256 is "), std::string::npos) << "and the actual one";
  pump();
  EXPECT_TRUE(bench.runs().empty()) << "no EVK was written";
  EXPECT_TRUE(wait_gui([r] { return gtk_widget_get_sensitive(r->download_btn); }));
}

TEST_F(MdlStation, EachBoardGetsTheNextSerialNumberAndASecondBatchGoesOn) {
  start_history();
  MdlInfo *r = open_window();
  choose_recipe(r, r->open_recipe_btn, write_recipe("serial.ini", recipe_text(true)));
  ASSERT_TRUE(r->has_recipe) << ::testing::PrintToString(messages());
  tick_all(r);
  std::set<std::string> values;
  for (int batch = 0; batch < 2; ++batch) {
    click(r->download_btn);
    for (const std::string &line : mdltest::sorted_lines(results(r))) {
      size_t at = line.find("-serial ");
      if (at == std::string::npos) continue;
      EXPECT_NE(line.find(":Success"), std::string::npos) << line;
      values.insert(line.substr(at + 8, line.find(':', at) - at - 8));
    }
  }
  EXPECT_EQ(values, (std::set<std::string>{"1000", "1001", "1002", "1003", "1004", "1005"}))
      << "six boards, six values, none twice";
  for (unsigned device : mdltest::kDevices) {
    std::vector<uint8_t> bytes = mdltest::SimBench::read_flash(ZON_SIM_TOOL, kBus, device, 0x3f000, 4);
    ASSERT_EQ(bytes.size(), 4u);
    uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
    EXPECT_GE(value, 1003u) << "the second batch's value is in the flash";
  }
  ASSERT_TRUE(history_flush(10000));
  // The history has a record of every job: 12 (an image and a serial
  // number for each of six boards).
  std::vector<BurnRecord> rows = historytest::stored_rows(history_current_location());
  EXPECT_EQ(rows.size(), 12u);
  for (const BurnRecord &row : rows) {
    EXPECT_EQ(row.source, BurnSource::multi);
    EXPECT_EQ(row.result, BurnResult::success) << row.cause;
    if (row.operation == BurnOperation::download) {
      EXPECT_EQ(row.image_sha256.size(), 64u);
    }
  }
}

TEST_F(MdlStation, TheAutomaticModeBurnsEachEvkOncePerPlugIn) {
  MdlInfo *r = open_window();
  type_start(r, 0, "0");
  type_path(r, 0, first);
  // Start with the three EVKs unplugged: each comes in on its own.
  for (unsigned device : mdltest::kDevices) ASSERT_TRUE(unplug_idle_evk(device));
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 0; }));
  gtk_switch_set_active(GTK_SWITCH(r->auto_switch), TRUE);
  ASSERT_TRUE(wait_gui([r] { return r->automatic; }));
  for (unsigned device : mdltest::kDevices) {
    ASSERT_TRUE(usb_sim_plug(bed, {kBus, device, 0x2E51, 0x4A61, "Vantor EVK", true}));
    ASSERT_TRUE(wait_gui([this, device] { return mdltest::runs_of(bench.runs(), kBus, device).size() == 1; }));
  }
  ASSERT_TRUE(wait_gui([r] { return r->station.passed() == 3 && nothing_runs(); }));
  pump();
  EXPECT_EQ(bench.runs().size(), 3u) << "each EVK once";
  EXPECT_EQ(r->station.burned(), 3);
  EXPECT_EQ(r->results_dialog, nullptr) << "no dialog stops the line";
  EXPECT_TRUE(wait_gui([r] {
    return std::string(gtk_label_get_text(GTK_LABEL(r->counters_label)))
               .find("burned 3, passed 3, failed 0") != std::string::npos;
  })) << gtk_label_get_text(GTK_LABEL(r->counters_label));

  // Unplugged and plugged in again: burned again.
  ASSERT_TRUE(unplug_idle_evk(6));
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 2; }));
  ASSERT_TRUE(usb_sim_plug(bed, {kBus, 6, 0x2E51, 0x4A61, "Vantor EVK", true}));
  ASSERT_TRUE(wait_gui([this] { return mdltest::runs_of(bench.runs(), kBus, 6).size() == 2; }));
  ASSERT_TRUE(wait_gui([r] { return r->station.passed() == 4; }));

  // Switched off, an EVK plugged in is not burned.
  gtk_switch_set_active(GTK_SWITCH(r->auto_switch), FALSE);
  ASSERT_TRUE(unplug_idle_evk(7));
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 2; }));
  ASSERT_TRUE(usb_sim_plug(bed, {kBus, 7, 0x2E51, 0x4A61, "Vantor EVK", true}));
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 3; }));
  for (int i = 0; i < 20; ++i) pump();
  EXPECT_EQ(mdltest::runs_of(bench.runs(), kBus, 7).size(), 1u);
}

}  // namespace
