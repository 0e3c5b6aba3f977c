// The EVK firmware window in a real GTK main loop, with EVKs on a simulated
// USB bus found by the real scan thread, and the simulator (or a small
// script standing in for the tool) as the tool: the device combo, reading
// the version, upgrading with the exact words, failures, time limits,
// closing the window in the middle of a command, ignored presses and the
// firmware chooser. Each test runs in its own process under the umockdev
// preload. Needs a display (label "gui").
#include <ftw.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices_sim_support.h"
#include "evk_upgrade/evk_upgrade.h"
#include "file_fingerprint.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "history_test_support.h"
#include "output_log.h"
#include "run/evk_claims.h"
#include "window_test_support.h"

using namespace devtest;

namespace {

// Counts claims of any user on any EVK, so a claim held by the main window makes this true as
// well.
bool evk_busy() { return evk_claims_held() != 0; }

const int kWaitMs = 20000;  // generous: the machine may be loaded

// A small main window with just the progress bar and the log view, in place of the full UI
// definition.
const char kWindowUi[] = R"(<interface>
<object class="GtkWindow" id="mainwindow">
 <child><object class="GtkBox" id="outer"><property name="orientation">vertical</property>
  <child><object class="GtkProgressBar" id="progressbar"/></child>
  <child><object class="GtkScrolledWindow" id="log_win">
   <property name="min-content-height">200</property>
   <child><object class="GtkTextView" id="log_window"/></child>
  </object></child>
 </object></child>
</object>
</interface>)";

// The window's state lives in the first slot of a global array; the tests read widgets, command
// and device from it directly.
UpfwInfo &upfw = upfws[0];

void pump() { pump_main_loop(); }

// Runs the main loop between checks, so timers, child output and exits are handled while waiting.
// A plain wait_until without the pump leaves the window frozen, which some tests below use on
// purpose.
bool wait_gui(const std::function<bool()> &done, int ms = kWaitMs) {
  return wait_until(done, ms, pump);
}

std::vector<std::string> dialog_texts;
bool answer_no = false;  // how the questions are answered: Yes unless set

// Runs as a repeating timer, also inside the nested loop of a question, so a press that asks
// something is answered before the button call returns. The texts are kept for the tests to
// compare.
gboolean answer_dialogs(gpointer) {
  if (!answer_no) {
    answer_message_dialogs_with_yes(dialog_texts);
    return G_SOURCE_CONTINUE;
  }
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      gchar *text = nullptr;
      g_object_get(l->data, "text", &text, NULL);
      dialog_texts.push_back(text ? text : "");
      g_free(text);
      save_window_shot(GTK_WIDGET(l->data), "upfw-question");
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_NO);
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}


std::vector<std::string> messages;  // "Child %i exited %s"

void capture_message(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  messages.emplace_back(message);
}

// A file that does not exist reads as an empty string, which is how runs() reports that the tool
// was never started.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string bar_text() {
  const char *text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(upfw.progress_bar));
  return text ? text : "";
}

// The bar pointer is tested first because the window may not be built, or may be closed, while
// this waits.
bool wait_bar(const std::string &text) {
  return wait_gui([&text] { return upfw.progress_bar && bar_text() == text; });
}

std::string version_shown() { return gtk_entry_get_text(GTK_ENTRY(upfw.version_entry)); }

std::vector<std::string> combo_entries() {
  std::vector<std::string> out;
  GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(upfw.dev_combo));
  GtkTreeIter iter;
  for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter)) {
    gchar *text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    out.emplace_back(text ? text : "");
    g_free(text);
  }
  return out;
}

// Not the opposite of buttons_insensitive: when one button is on and the other off, both functions
// return false, so a half-locked window passes neither check.
bool buttons_sensitive() {
  return gtk_widget_get_sensitive(upfw.read_btn) && gtk_widget_get_sensitive(upfw.upgrade_btn);
}

bool buttons_insensitive() {
  return !gtk_widget_get_sensitive(upfw.read_btn) && !gtk_widget_get_sensitive(upfw.upgrade_btn);
}

int upgrade_windows() {
  // Compares titles instead of using upfw.window, so that a second window the state no longer
  // points to would be counted too. A toplevel may have no title, hence the null test.
  int count = 0;
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    const char *title = gtk_window_get_title(GTK_WINDOW(l->data));
    count += title && strcmp(title, "Upgrade Burning EVK Firmware") == 0 &&
             gtk_widget_get_visible(GTK_WIDGET(l->data));
  }
  g_list_free(windows);
  return count;
}

void close_window() {
  // gtk_window_close only queues the delete event, so the window is still there until the main
  // loop has run.
  gtk_window_close(GTK_WINDOW(upfw.window));
  pump();
}

// The user picks a file in the chooser.
void choose_firmware(const std::string &path) {
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(upfw.fw_chooser), path.c_str());
  // Setting the name from code does not emit "file-set", which GTK keeps for a choice made by the
  // user, so the signal is sent by hand.
  g_signal_emit_by_name(upfw.fw_chooser, "file-set");
  pump();
}

std::string chooser_file() {
  gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(upfw.fw_chooser));
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// Fixture that puts EVKs on the simulated bus, opens the window and cleans up. Tests call start()
// themselves because each names its own devices. The simulator is steered through environment
// variables, which a child inherits when it is started, so a variable must be set before the press
// it is meant for.
class UpgradeWindow : public ::testing::Test {
 protected:
  UMockdevTestbed *bed = nullptr;
  std::string dir;        // state of the simulator, firmware, scripts
  std::string args_log;   // the words of every run of the simulator

  void start(const std::vector<const char *> &attached, int evks) {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    bed = start_scan_with(attached);
    ASSERT_NE(bed, nullptr);
    // Waits for the scan before the window is built, so that the first filling of the combo
    // already sees the expected EVKs.
    ASSERT_TRUE(wait_until([evks] { return evk_count() == evks; }, kWaitMs));
    g_log_set_handler(nullptr, G_LOG_LEVEL_MESSAGE, capture_message, nullptr);

    gchar *made = g_dir_make_tmp("upfw_test_XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    dir = made;
    g_free(made);
    args_log = dir + "/args.log";
    // The simulator keeps its state in this directory between runs, so a version written by one
    // upgrade is found by a later read.
    g_setenv("ZON_SIM_STATE_DIR", (dir + "/state").c_str(), TRUE);
    g_setenv("ZON_SIM_ARGS_LOG", args_log.c_str(), TRUE);
    file_path.PATH_TOOL = ZON_TEST_SIM;
    file_path.PATH_ICON_DIR = ZON_TEST_ICON_DIR;

    GtkBuilder *builder = gtk_builder_new_from_string(kWindowUi, -1);
    home.builder = builder;
    home.main_window = GTK_WIDGET(gtk_builder_get_object(builder, "mainwindow"));
    log_window_init(builder);
    // Started before the window opens, so that no question can block a test that does not expect
    // one.
    g_timeout_add(20, answer_dialogs, nullptr);
    gtk_widget_show_all(home.main_window);
    upfw_init();
    ASSERT_TRUE(wait_bar("Ready"));
  }

  void TearDown() override {
    answer_no = false;
    // The history database may lie in dir, so its writer is stopped before the directory is
    // removed.
    if (history_running()) history_stop(5000);
    // Nothing may be left running or holding the device.
    EXPECT_TRUE(wait_gui([] { return upfw.command.op == UPFW_OP_NONE && !evk_busy(); }));
    // Removed in this process: a fork while the scan thread runs may
    // deadlock in the USB simulation's preload.
    if (!dir.empty()) {
      // FTW_DEPTH visits the contents before their directory, which remove() needs as it takes
      // only empty directories. FTW_PHYS keeps the walk from following symbolic links out of the
      // tree.
      nftw(dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) {
        return remove(path);
      }, 16, FTW_DEPTH | FTW_PHYS);
    }
  }

  // The name may contain directories, which are created first. The default size of 4096 bytes
  // comes back in the simulator's log line that one test compares.
  std::string firmware(const std::string &name, size_t bytes = 4096) {
    std::string path = dir + "/" + name;
    gchar *parent = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(parent, 0700);
    g_free(parent);
    EXPECT_TRUE(g_file_set_contents(path.c_str(), std::string(bytes, '\x5a').c_str(),
                                    static_cast<gssize>(bytes), nullptr));
    return path;
  }

  // A script that stands in for the tool: `body` is its shell text.
  std::string fake_tool(const std::string &name, const std::string &body) {
    std::string path = dir + "/" + name;
    std::string text = "#!/bin/sh\n" + body + "\n";
    EXPECT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
    // The file is written without execute permission, and the tool could not be started without
    // this.
    g_chmod(path.c_str(), 0755);
    return path;
  }

  // One line for each run of the simulator, its words joined by tabs and without the program's own
  // path; words() builds the same form. Scripts from fake_tool do not write here.
  std::vector<std::string> runs() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(args_log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string log_text() {
    // Output that has arrived but is not yet handled gets its chance to reach the view before the
    // text is taken.
    pump();
    return log_view_text();
  }

  bool wait_log(const std::string &part) {
    return wait_gui([&] { return log_text().find(part) != std::string::npos; });
  }

  void read_version() {
    // gtk_button_clicked emits the signal even on an insensitive button. The handler is therefore
    // reached in cases where a real user's click would be swallowed, and has to refuse by itself.
    gtk_button_clicked(GTK_BUTTON(upfw.read_btn));
    pump();
  }

  void upgrade() {
    gtk_button_clicked(GTK_BUTTON(upfw.upgrade_btn));
    pump();
  }
};

std::string words(std::initializer_list<const char *> list) {
  std::string line;
  for (const char *word : list) line += (line.empty() ? "" : "\t") + std::string(word);
  return line;
}

TEST_F(UpgradeWindow, OneEvkGivesDev1AndReadyAndASecondOpeningMakesNoSecondWindow) {
  start({"evk_4a61", "mouse"}, 1);
  EXPECT_EQ(combo_entries(), (std::vector<std::string>{"Dev1"}));
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(upfw.dev_combo)), 0);
  EXPECT_TRUE(buttons_sensitive());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(upfw.window)), "Upgrade Burning EVK Firmware");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(upfw.window)), GTK_WINDOW(home.main_window));
  GtkWidget *first = upfw.window;
  // Opening again while the window is shown must keep the same widget, and the count of visible
  // titles proves that no second one was made.
  upfw_init();
  pump();
  EXPECT_EQ(upfw.window, first);
  EXPECT_EQ(upgrade_windows(), 1);
}

// "upgrade" rewrites an EVK's firmware only after a Yes to a question that
// names the EVK, the version it runs and the firmware file; No runs
// nothing.
TEST_F(UpgradeWindow, UpgradeAsksFirstNamingTheEvkItsVersionAndTheFirmware) {
  start({"evk_4a61", "evk_4a70"}, 2);
  gtk_combo_box_set_active(GTK_COMBO_BOX(upfw.dev_combo), 1);
  // A copy, so its bus and device stay usable whatever the scan does to the list later.
  EvkLink second = node_at(evk_link, 1);
  const std::string device = std::to_string(second.device);
  std::string fw = firmware("EVK fw/new fw.bin");
  choose_firmware(fw);

  answer_no = true;
  dialog_texts.clear();
  // The question is answered inside this call, so its text and the absence of a run can be checked
  // at once.
  upgrade();
  ASSERT_EQ(dialog_texts.size(), 1u);
  // The question gives the file name without its directories, and "not read" as long as no version
  // is known for this EVK.
  EXPECT_EQ(dialog_texts[0], "Upgrade the firmware of Dev2 (bus 1, device " + device +
                                 ")?\nversion : not read\nfirmware : new fw.bin\n"
                                 "Do not unplug the EVK while it upgrades.");
  EXPECT_TRUE(runs().empty()) << "No runs nothing";
  EXPECT_EQ(bar_text(), "Ready");

  read_version();
  ASSERT_TRUE(wait_bar("Version read"));
  dialog_texts.clear();
  upgrade();
  ASSERT_EQ(dialog_texts.size(), 1u);
  EXPECT_NE(dialog_texts[0].find("\nversion : 2.1.0\n"), std::string::npos) << dialog_texts[0];
  EXPECT_EQ(runs().size(), 1u) << "only the read ran";

  answer_no = false;
  // The upgrade is followed by a read that the window starts itself, which is why three runs are
  // counted below for two presses that went through.
  upgrade();
  ASSERT_TRUE(wait_bar("Upgrade Successfully"));
  ASSERT_TRUE(wait_gui([] { return upfw.command.op == UPFW_OP_NONE && version_shown() == "2.1.1"; }));
  EXPECT_EQ(runs().size(), 3u) << "read, upgrade, and the read of the new version";
}

// The version box shows what the chosen EVK said and takes no typing (nor
// the focus); Escape closes the window, as it closes a question.
TEST_F(UpgradeWindow, TheVersionBoxIsReadOnlyAndEscapeClosesTheWindow) {
  start({"evk_4a61", "evk_4a70"}, 2);
  EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(upfw.version_entry)));
  EXPECT_FALSE(gtk_widget_get_can_focus(upfw.version_entry));
  EXPECT_EQ(bar_style_shown(upfw.progress_bar), BarLook::kIdle);
  EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(upfw.progress_bar)), 0.0)
      << "nothing ran: the bar is empty";
  read_version();
  ASSERT_TRUE(wait_bar("Version read"));
  EXPECT_EQ(version_shown(), "2.1.0");
  // Versions are kept for each EVK: choosing Dev2 empties the box, and going back to Dev1 brings
  // 2.1.0 back without another read.
  gtk_combo_box_set_active(GTK_COMBO_BOX(upfw.dev_combo), 1);
  EXPECT_EQ(version_shown(), "") << "Dev2's version was never read";
  gtk_combo_box_set_active(GTK_COMBO_BOX(upfw.dev_combo), 0);
  EXPECT_EQ(version_shown(), "2.1.0");

  EXPECT_EQ(window_mnemonic_clashes(upfw.window), std::vector<std::string>{});
  // Being unable to take the focus must also show in the tab order, so the box may not be among
  // the stops.
  for (GtkWidget *stop : tab_stops(upfw.window)) EXPECT_NE(stop, upfw.version_entry);
  press_key(upfw.window, GDK_KEY_Escape);
  ASSERT_TRUE(wait_gui([] { return upfw.in_use.load() == 0; }));
  EXPECT_EQ(upgrade_windows(), 0);
}

TEST_F(UpgradeWindow, APluggedEvkJoinsTheComboWithDev1ActiveAgain) {
  start({"evk_4a61"}, 1);
  plug(bed, "evk_4a70");
  ASSERT_TRUE(wait_gui([] { return combo_entries().size() == 2; }));
  EXPECT_EQ(combo_entries(), (std::vector<std::string>{"Dev1", "Dev2"}));
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(upfw.dev_combo)), 0);
  // The active row and the device behind it are stored separately, so both are checked after the
  // combo was rebuilt.
  EXPECT_EQ(upfw.dev_device, node_at(evk_link, 0).device);
}

TEST_F(UpgradeWindow, ReadShowsTheVersionOfTheChosenEvk) {
  start({"evk_4a61", "evk_4a70"}, 2);
  ASSERT_EQ(combo_entries(), (std::vector<std::string>{"Dev1", "Dev2"}));
  gtk_combo_box_set_active(GTK_COMBO_BOX(upfw.dev_combo), 1);
  EvkLink second = node_at(evk_link, 1);
  read_version();
  ASSERT_TRUE(wait_bar("Version read"));
  EXPECT_EQ(version_shown(), "2.1.0");
  std::string device = std::to_string(second.device);
  // The whole log is compared, so this proves both the words and that a single run took place.
  EXPECT_EQ(runs(), (std::vector<std::string>{
                        words({"SK02", "up", "-ev", "-b", "1", "-d", device.c_str()})}));
  EXPECT_TRUE(buttons_sensitive());
  EXPECT_FALSE(evk_busy());
}

TEST_F(UpgradeWindow, UpgradeSendsTheExactWordsShowsItsOutputAndSucceeds) {
  start({"evk_4a61", "evk_4a70"}, 2);
  gtk_combo_box_set_active(GTK_COMBO_BOX(upfw.dev_combo), 1);
  EvkLink second = node_at(evk_link, 1);
  std::string fw = firmware("EVK fw/new fw.bin");
  choose_firmware(fw);
  // Slows each step so that the running state lasts long enough for the checks right after the
  // press.
  g_setenv("ZON_SIM_SLOW_MS", "30", TRUE);
  upgrade();
  EXPECT_EQ(bar_text(), "Upgrade Running...");
  EXPECT_TRUE(buttons_insensitive());
  ClaimHolder holder;
  // The claim must be on the chosen EVK and name the upgrade as its user, so that others who want
  // the device can tell what holds it.
  ASSERT_TRUE(evk_claim_in_the_way(ClaimTarget::one(second.bus, second.device), &holder));
  EXPECT_EQ(holder.user, ClaimUser::kEvkUpgrade);
  save_window_shot(upfw.window, "upfw-running");
  ASSERT_TRUE(wait_bar("Upgrade Successfully"));
  EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(upfw.progress_bar)), 1.0);
  EXPECT_TRUE(buttons_sensitive());
  EXPECT_EQ(bar_style_shown(upfw.progress_bar), BarLook::kSucceeded);
  EXPECT_EQ(painted_tint(upfw.progress_bar), Tint::kGreen);
  // The EVK runs new firmware now: its version is read again and shown,
  // and the bar keeps the upgrade's end.
  ASSERT_TRUE(wait_gui([] { return upfw.command.op == UPFW_OP_NONE && version_shown() == "2.1.1"; }));
  EXPECT_EQ(bar_text(), "Upgrade Successfully");
  save_window_shot(upfw.window, "upfw-success");
  std::string device = std::to_string(second.device);
  // The order matters too: the upgrade comes first, then the read of the new version on the same
  // bus and device.
  EXPECT_EQ(runs(), (std::vector<std::string>{
                        words({"SK02", "up", "-i", fw.c_str(), "-b", "1", "-d", device.c_str()}),
                        words({"SK02", "up", "-ev", "-b", "1", "-d", device.c_str()})}));
  ASSERT_TRUE(wait_log("EVK upgrade of bus 1 device " + device + ": Upgrade Successfully\n"));
  std::string log = log_text();
  EXPECT_NE(log.find("EVK upgrade of bus 1 device " + device + " with " + fw + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("upgrade evk with new fw.bin (4096 bytes)\n"), std::string::npos);
  EXPECT_NE(log.find("evk firmware upgraded: 2.1.0 -> 2.1.1\n"), std::string::npos);
  EXPECT_NE(log.find("]:\nEVK upgrade of bus"), std::string::npos) << "time-stamped";

  read_version();
  ASSERT_TRUE(wait_bar("Version read"));
  EXPECT_EQ(version_shown(), "2.1.1");
}

TEST_F(UpgradeWindow, AFailingUpgradeShowsUpgradeFailAndItsOutputInTheLog) {
  start({"evk_4a61"}, 1);
  choose_firmware(firmware("fw.bin"));
  g_setenv("ZON_SIM_FAIL_AT", "50", TRUE);
  upgrade();
  ASSERT_TRUE(wait_bar("Upgrade Fail"));
  EXPECT_EQ(bar_style_shown(upfw.progress_bar), BarLook::kFailed);
  EXPECT_EQ(accessible_description(upfw.progress_bar), "failed");
  EXPECT_EQ(painted_tint(upfw.progress_bar), Tint::kRed) << "a failure is never a blue bar";
  save_window_shot(upfw.window, "upfw-failed");
  EXPECT_TRUE(wait_log(": Upgrade Fail: exit status 1\n"));
  EXPECT_NE(log_text().find("[ERROR] simulated failure at 50%"), std::string::npos);
  EXPECT_TRUE(buttons_sensitive());
  EXPECT_FALSE(evk_busy());
  // The last captured message describes how the child ended, and exit status 1 counts as abnormal.
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("exited abnormally"), std::string::npos) << messages.back();
}

// Each upgrade is a burn of the EVK's own flash: it lands in the burn
// history with the firmware's digest and its end, failed or not.
TEST_F(UpgradeWindow, UpgradesLeaveHistoryRecords) {
  start({"evk_4a61"}, 1);
  const std::string db = dir + "/history.db";  // dir is made by start()
  ASSERT_TRUE(history_start(history_location_from_text(db, "")));
  std::string fw = firmware("fw.bin");
  choose_firmware(fw);
  upgrade();
  ASSERT_TRUE(wait_bar("Upgrade Successfully"));
  // The bar already shows success while the follow-up read is still running. Without this wait the
  // second press could meet a busy window and be refused.
  ASSERT_TRUE(wait_gui([] { return upfw.command.op == UPFW_OP_NONE; }));
  g_setenv("ZON_SIM_FAIL_AT", "50", TRUE);
  upgrade();
  ASSERT_TRUE(wait_bar("Upgrade Fail"));
  // Records are written in the background, so the database is read only after the writer has
  // caught up.
  ASSERT_TRUE(history_flush(10000));

  std::vector<BurnRecord> rows = historytest::stored_rows(history_location_from_text(db, ""));
  // The follow-up read ran too, yet two rows are expected, one for each upgrade.
  ASSERT_EQ(rows.size(), 2u) << "reading the version is no burn";
  FileFingerprint image;
  std::string why;
  // The digest is computed here from the file itself, so the stored one is compared with an
  // independent result.
  ASSERT_TRUE(file_fingerprint(fw, &image, &why)) << why;
  EXPECT_EQ(rows[0].result, BurnResult::success) << rows[0].cause;
  EXPECT_EQ(rows[1].result, BurnResult::error);
  EXPECT_EQ(rows[1].cause, "exit status 1");
  EXPECT_NE(rows[1].output_tail.find("[ERROR] simulated failure at 50%"), std::string::npos);
  for (const BurnRecord &row : rows) {
    EXPECT_EQ(row.source, BurnSource::upgrade);
    EXPECT_EQ(row.operation, BurnOperation::upgrade);
    EXPECT_EQ(row.image_path, fw);
    EXPECT_EQ(row.image_sha256, image.sha256_hex);
    EXPECT_EQ(row.evk.vid, 0x2E51);
  }
}

TEST_F(UpgradeWindow, AnUpgradeSilentPastTheLimitIsKilledAndSaysSo) {
  start({"evk_4a61"}, 1);
  // The second limit is the silence allowed to an upgrade, here 700 ms, which the log line below
  // reports as 0.7 s. The read keeps its usual limit.
  upfw_set_time_limits(kUpfwReadLimitMs, 700);
  choose_firmware(firmware("fw.bin"));
  g_setenv("ZON_SIM_HANG", "1", TRUE);
  upgrade();
  ASSERT_TRUE(wait_bar("Upgrade Fail (no answer)"));
  EXPECT_TRUE(wait_log(": Upgrade Fail (no answer): no output for 0.7 s\n"));
  EXPECT_NE(log_text().find("waiting for the device"), std::string::npos);
  EXPECT_FALSE(evk_busy());
  EXPECT_TRUE(buttons_sensitive());
}

// An upgrade that keeps talking is never taken for a silent one, however
// long it runs in all.
TEST_F(UpgradeWindow, AnUpgradeThatKeepsPrintingOutlastsTheSilenceLimit) {
  start({"evk_4a61"}, 1);
  // The silence limit of 1500 ms is shorter than the whole run, 21 steps of 100 ms or about 2.1 s,
  // but far longer than the gap between two lines. The run survives only if each output starts the
  // count anew.
  upfw_set_time_limits(kUpfwReadLimitMs, 1500);
  choose_firmware(firmware("fw.bin"));
  g_setenv("ZON_SIM_SLOW_MS", "100", TRUE);  // 21 steps: over 2 s in all
  upgrade();
  ASSERT_TRUE(wait_bar("Upgrade Successfully"));
}

TEST_F(UpgradeWindow, AHangingReadEndsAtTheLimitWhileTheWindowAnswers) {
  start({"evk_4a61"}, 1);
  upfw_set_time_limits(1000, kUpfwUpgradeSilenceMs);
  g_setenv("ZON_SIM_HANG", "1", TRUE);
  int ticks = 0;
  // Counts how often the main loop gets a turn. The read lasts about 1000 ms, so some 20 ticks of
  // 50 ms are possible; asking for 5 leaves room for a loaded machine.
  guint ticker = g_timeout_add(50, [](gpointer n) -> gboolean {
    ++*static_cast<int *>(n);
    return G_SOURCE_CONTINUE;
  }, &ticks);
  read_version();  // returns at once: the read runs on the main loop
  EXPECT_EQ(bar_text(), "Reading version...");
  EXPECT_TRUE(buttons_insensitive());
  ASSERT_TRUE(wait_bar("Read version timeout"));
  g_source_remove(ticker);
  EXPECT_GE(ticks, 5) << "the main loop kept running during the read";
  EXPECT_EQ(version_shown(), "");
  EXPECT_TRUE(buttons_sensitive());
  EXPECT_FALSE(evk_busy());
}

struct ReadCase {
  const char *name;
  const char *script;
  const char *bar;
  const char *version;
};

TEST_F(UpgradeWindow, ReadsEndWithTheirOwnTextsWhateverTheToolPrints) {
  start({"evk_4a61"}, 1);
  upfw_set_time_limits(700, kUpfwUpgradeSilenceMs);
  const ReadCase cases[] = {
      {"plain", "echo 'evk version: V1.2'", "Version read", "V1.2"},
      {"no_line_end", "printf 'evk version: 9.9'", "Version read", "9.9"},
      {"no_version", "echo 'hello'", "Read Fail", ""},
      {"silent", "exit 0", "Read Fail", ""},
      {"then_fails", "echo 'evk version: 3.3'; exit 3", "Read Fail", "3.3"},
      // The version line came; a tool that then hangs is stopped by the
      // silence limit, and the read still counts.
      {"then_hangs", "echo 'evk version: 5.5'; sleep 30", "Version read", "5.5"},
      {"hangs", "sleep 30", "Read version timeout", ""},
      // Much more output after the version: it is all read, so the tool is
      // not killed by a closed pipe and its status 0 counts.
      {"chatty", "echo 'evk version: 4.0'; i=0; while [ $i -lt 3000 ]; do "
                 "echo 'lots of output after the version line .................'; "
                 "i=$((i+1)); done; exit 0",
       "Version read", "4.0"},
  };
  for (const ReadCase &c : cases) {
    file_path.PATH_TOOL = fake_tool(c.name, c.script);
    // Old text is put into the box so that a read without a version is seen to clear it.
    gtk_entry_set_text(GTK_ENTRY(upfw.version_entry), "stale");
    read_version();
    // Waits for the command to end and not for a bar text: neighbouring cases may share the same
    // text, and the wait would then be satisfied by the case before.
    ASSERT_TRUE(wait_gui([] { return upfw.command.op == UPFW_OP_NONE && upfw.state == UPFW_STATE_SHOWN; }))
        << c.name;
    EXPECT_EQ(bar_text(), c.bar) << c.name;
    EXPECT_EQ(version_shown(), c.version) << c.name;
  }
}

TEST_F(UpgradeWindow, ClosingDuringAnUpgradeLetsItFinishAndReturnTheLock) {
  start({"evk_4a61"}, 1);
  std::string fw = firmware("fw.bin");
  choose_firmware(fw);
  g_setenv("ZON_SIM_SLOW_MS", "80", TRUE);  // 21 steps: well over a second
  upgrade();
  // The first progress line proves that the tool is in the middle of its work when the window
  // closes.
  ASSERT_TRUE(wait_log("[  5%]"));
  close_window();
  EXPECT_EQ(upfw.window, nullptr);
  EXPECT_EQ(upfw.in_use.load(), 0);
  // The window is gone but the command is not: its state and the claim on the EVK outlive the
  // widgets until the tool ends.
  EXPECT_TRUE(upfw_upgrade_running());
  EXPECT_TRUE(evk_busy());

  // The claim is checked as soon as the upgrade counts as over, so it must be given back by then
  // and not at some later moment.
  ASSERT_TRUE(wait_gui([] { return !upfw_upgrade_running(); }));
  EXPECT_FALSE(evk_busy());
  EXPECT_TRUE(wait_log(": Upgrade Successfully\n"));
  EXPECT_NE(log_text().find("[100%]"), std::string::npos) << "the tool ran to its end";

  upfw_init();
  ASSERT_TRUE(wait_bar("Ready"));
  // The chosen firmware is remembered across closing and offered again by the new window.
  EXPECT_EQ(chooser_file(), fw);
  g_setenv("ZON_SIM_SLOW_MS", "", TRUE);
  read_version();
  ASSERT_TRUE(wait_bar("Version read"));
  EXPECT_EQ(version_shown(), "2.1.1");
}

TEST_F(UpgradeWindow, AWindowReopenedDuringAnUpgradeShowsItRunningAndItsEnd) {
  start({"evk_4a61"}, 1);
  choose_firmware(firmware("fw.bin"));
  g_setenv("ZON_SIM_SLOW_MS", "80", TRUE);
  upgrade();
  close_window();
  ASSERT_TRUE(upfw_upgrade_running());
  upfw_init();
  // The new window takes its bar text and locked buttons from the command still running, not from
  // a fresh start that would say "Ready".
  EXPECT_EQ(bar_text(), "Upgrade Running...");
  EXPECT_TRUE(buttons_insensitive());
  // A second upgrade is not offered: the button is off, and a press that
  // slips through runs nothing.
  upgrade();
  EXPECT_EQ(runs().size(), 1u);
  ASSERT_TRUE(wait_bar("Upgrade Successfully"));
  EXPECT_TRUE(buttons_sensitive());
}

TEST_F(UpgradeWindow, ClosingDuringAReadStopsItAndTouchesNoWidget) {
  start({"evk_4a61"}, 1);
  // The read limit of 60 s is longer than the 20 s that wait_gui allows, so the wait below can
  // succeed only if closing the window stops the child.
  upfw_set_time_limits(60 * 1000, kUpfwUpgradeSilenceMs);
  g_setenv("ZON_SIM_HANG", "1", TRUE);
  read_version();
  ASSERT_EQ(upfw.command.op, UPFW_OP_READ);
  // Cleared so that the one message counted afterwards must belong to the killed read.
  messages.clear();
  close_window();
  // The child is killed at once, not at the 60 s limit.
  ASSERT_TRUE(wait_gui([] { return upfw.command.op == UPFW_OP_NONE; }));
  EXPECT_FALSE(evk_busy());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("exited abnormally"), std::string::npos);

  upfw_init();
  // The reopened window starts afresh: the stopped read leaves neither a timeout text nor a
  // version behind.
  ASSERT_TRUE(wait_bar("Ready"));
  EXPECT_EQ(version_shown(), "");
}

TEST_F(UpgradeWindow, NoFirmwareChosenPrintsPathHaveNoFindAndRunsNothing) {
  start({"evk_4a61"}, 1);
  ::testing::internal::CaptureStdout();
  upgrade();
  // printf output may still sit in the stdio buffer, and the capture would miss it without the
  // flush.
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("path have no find.\n"), std::string::npos) << out;
  EXPECT_EQ(bar_text(), "No firmware file");
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(evk_busy());
  EXPECT_TRUE(buttons_sensitive());
}

TEST_F(UpgradeWindow, PressesWithoutAnEvkOrOnABusyDeviceSaySo) {
  start({"mouse"}, 0);
  EXPECT_TRUE(combo_entries().empty());
  read_version();
  EXPECT_EQ(bar_text(), "No EVK");
  upgrade();
  EXPECT_EQ(bar_text(), "No EVK");

  plug(bed, "evk_4a61");
  ASSERT_TRUE(wait_gui([] { return combo_entries().size() == 1; }));
  choose_firmware(firmware("fw.bin"));
  // A main-window command is running on the EVK.
  ClaimId main_command = evk_claim_try(ClaimTarget::one(upfw.dev_bus, upfw.dev_device),
                                       ClaimUser::kMainWindow, "");
  // Zero would mean that the claim was refused; the busy checks below make sense only while this
  // test holds it.
  ASSERT_NE(main_command, 0u);
  read_version();
  EXPECT_EQ(bar_text(), "Device busy");
  upgrade();
  EXPECT_EQ(bar_text(), "Device busy");
  EXPECT_TRUE(runs().empty());
  // A refused press must neither take a claim of its own nor release the one it ran into.
  EXPECT_EQ(evk_claims_held(), 1u) << "the main window's claim is left alone";
  evk_claim_release(main_command);
}

TEST_F(UpgradeWindow, APressForAnUnpluggedEvkRunsNothing) {
  start({"evk_4a61", "evk_4a70"}, 2);
  gtk_combo_box_set_active(GTK_COMBO_BOX(upfw.dev_combo), 1);
  EvkLink second = node_at(evk_link, 1);
  choose_firmware(firmware("fw.bin"));
  // The scan has dropped the EVK, but the combo still offers it: the press
  // comes before the window's next device tick.
  ASSERT_TRUE(unplug_idle_evk(bed, second.bus, second.device, kWaitMs, pump));
  // Waits without the pump, so the scan thread can drop the EVK and raise dev_changed while the
  // window gets no chance to react to it.
  ASSERT_TRUE(wait_until([] { return evk_count() == 1 && upfw.dev_changed.load() == 1; }, kWaitMs));
  // Takes the notice away, so that a later pump does not rebuild the combo and the entry of the
  // missing EVK stays on offer.
  upfw.dev_changed = 0;
  ASSERT_EQ(combo_entries().size(), 2u);
  read_version();
  EXPECT_EQ(bar_text(), "The EVK is no longer connected.");
  upgrade();
  EXPECT_EQ(bar_text(), "The EVK is no longer connected.");
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(evk_busy());
}

// A path of any length is kept whole; a file that cannot be read is
// refused, and the chooser goes back to the firmware the upgrade writes.
// Each entry stays tied to its EVK: an EVK unplugged before the combo is
// rebuilt does not shift the others, and the entry chosen then still means
// the EVK it was made for.
TEST_F(UpgradeWindow, EachEntryIsTiedToItsEvkNotToAPlaceInTheList) {
  start({"evk_4a61", "evk_4a70"}, 2);
  EvkLink first = node_at(evk_link, 0), second = node_at(evk_link, 1);
  ASSERT_TRUE(unplug_idle_evk(bed, first.bus, first.device, kWaitMs, pump));
  ASSERT_TRUE(wait_until([] { return evk_count() == 1 && upfw.dev_changed.load() == 1; }, kWaitMs));
  upfw.dev_changed = 0;  // the press comes before the window's next device tick
  ASSERT_EQ(combo_entries().size(), 2u);
  // Entry 1 is chosen when the device list has shrunk to one EVK. Used as a list position it would
  // point past the end; it must still give the second EVK's bus and device.
  gtk_combo_box_set_active(GTK_COMBO_BOX(upfw.dev_combo), 1);
  EXPECT_EQ(upfw.dev_bus, second.bus);
  EXPECT_EQ(upfw.dev_device, second.device);
  read_version();
  ASSERT_TRUE(wait_bar("Version read"));
  std::string device = std::to_string(second.device);
  EXPECT_EQ(runs(), (std::vector<std::string>{
                        words({"SK02", "up", "-ev", "-b", "1", "-d", device.c_str()})}));
}

TEST_F(UpgradeWindow, ALongFirmwarePathIsKeptWholeAndAnUnreadableOneRefused) {
  start({"evk_4a61"}, 1);
  std::string deep = "d";
  while (deep.size() < 300) deep += "/" + std::string(40, 'd');
  // The loop adds 41 characters a round and starts at 1, so it stops at 329. The length is spread
  // over directories of 40 letters because a single name may not be that long.
  std::string long_path = firmware(deep + "/fw.bin");
  ASSERT_GT(long_path.size(), 264u);
  choose_firmware(long_path);
  EXPECT_EQ(upfw.fw_path, long_path);
  EXPECT_EQ(chooser_file(), long_path);

  // Chosen, then gone before the choice reaches the window.
  std::string vanished = firmware("vanished.bin");
  // choose_firmware cannot be used here: the file has to vanish between being set in the chooser
  // and the signal that tells the window about it.
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(upfw.fw_chooser), vanished.c_str());
  pump();
  ASSERT_EQ(g_unlink(vanished.c_str()), 0);
  dialog_texts.clear();
  g_signal_emit_by_name(upfw.fw_chooser, "file-set");
  ASSERT_TRUE(wait_gui([] { return !dialog_texts.empty(); }));
  EXPECT_NE(dialog_texts[0].find("cannot be read"), std::string::npos) << dialog_texts[0];
  EXPECT_NE(dialog_texts[0].find("The firmware stays"), std::string::npos) << dialog_texts[0];
  // The refused choice must leave both the stored path and the chooser at the earlier firmware, so
  // what is shown and what would be written stay the same.
  EXPECT_EQ(upfw.fw_path, long_path);
  EXPECT_EQ(chooser_file(), long_path) << "the chooser shows what an upgrade writes";

  upgrade();
  ASSERT_TRUE(wait_bar("Upgrade Successfully"));
  ASSERT_TRUE(wait_gui([] { return upfw.command.op == UPFW_OP_NONE; }));
  ASSERT_EQ(runs().size(), 2u) << "the upgrade and the read of the new version";
  // The tabs on both sides show that the long path went through as one uncut word.
  EXPECT_NE(runs()[0].find("\t-i\t" + long_path + "\t"), std::string::npos);
}

TEST_F(UpgradeWindow, AReopenedWindowShowsTheFirmwareItWillUseOrNone) {
  start({"evk_4a61"}, 1);
  std::string fw = firmware("fw.bin");
  choose_firmware(fw);
  close_window();
  upfw_init();
  EXPECT_EQ(chooser_file(), fw);
  EXPECT_EQ(std::string(upfw.fw_path), fw);

  close_window();
  // The file goes away while no window is open, so the remembered path is checked when the window
  // opens again and is dropped from both the chooser and fw_path.
  g_unlink(fw.c_str());
  upfw_init();
  EXPECT_EQ(chooser_file(), "");
  EXPECT_EQ(std::string(upfw.fw_path), "");
  ::testing::internal::CaptureStdout();
  upgrade();
  fflush(stdout);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("path have no find."), std::string::npos);
  EXPECT_TRUE(runs().empty());
}

}  // namespace
