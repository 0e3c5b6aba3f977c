// The memory and device control buttons in the real main window (the UI
// definition the program loads), clicked as a user clicks them, with their
// dialogs answered. A recording stand-in tool (runner_fake_tool) shows the
// words each click sends; the simulator shows the bar following real
// percentage lines. Needs a display (label "gui").
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "file_fingerprint.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "history_test_support.h"
#include "device_list.h"
#include "device_ops.h"
#include "entries.h"
#include "memory_ops.h"
#include "output_log.h"
#include "main_command.h"
#include "run/evk_claims.h"
#include "progress.h"
#include "target_controls.h"
#include "window_test_support.h"

#if defined(__SANITIZE_THREAD__)
// GLib and GTK are not instrumented; see runner_window_test.cpp.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

// The device part that ends every expected word list, with the words joined by "|". Bus 1 and
// address 5 are those of the board SetUp puts into the list, so the two must change together.
const char kDevice[] = "|-b|1|-d|5|-p";

// The condition never holds, so run_until keeps the main loop turning until the time is used up.
// Timers and log output go on working meanwhile, which a plain sleep would prevent.
void run_for(int ms) { run_until([] { return false; }, ms); }

// All three must be over before a test reads the log or starts the next command: the command
// itself, the log's pending output and the claims on boards. Waiting for only the first could miss
// text or find the device still held.
bool idle() { return !main_command_running() && !output_log_busy() && evk_claims_held() == 0; }

// Fills the file with the repeating bytes 0 to 255. A failed ASSERT leaves only this helper, not
// the test that called it.
void write_file(const std::string &path, size_t bytes) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  for (size_t i = 0; i < bytes; ++i) fputc(int(i & 0xff), f);
  fclose(f);
}

// The message dialogs that came up, answered at once with `answer` (a
// warning, which has only Cancel, with Cancel).
struct Dialog {
  GtkMessageType type;
  // A copy of the text, so it can still be compared when the dialog is gone.
  std::string text;
};
// Grows in the order the dialogs appear. SetUp empties it, and a test that counts the dialogs of
// one click empties it again just before that click.
std::vector<Dialog> g_dialogs;
// The answer for every dialog except warnings. It stays in force until a test changes it; SetUp
// puts it back to Yes.
int g_answer = GTK_RESPONSE_YES;

// A timer callback on the default main context, so it also runs inside a nested main loop that a
// dialog may start. It looks through all toplevel windows, records each visible message dialog and
// then responds to it.
gboolean answer_dialogs(gpointer) {
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    // An invisible dialog is passed over, so one that was answered and hidden but still exists is
    // not recorded a second time.
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    gchar *text = nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    // g_object_get hands out a new copy of the string, which is freed below once it has been
    // stored.
    g_object_get(l->data, "text", &text, "message-type", &type, NULL);
    g_dialogs.push_back({type, text ? text : ""});
    g_free(text);
    int answer = type == GTK_MESSAGE_WARNING ? GTK_RESPONSE_CANCEL : g_answer;
    // The dialog is recorded before this response, because the response may lead to its
    // destruction.
    gtk_dialog_response(GTK_DIALOG(l->data), answer);
  }
  // Frees the list only; the windows in it are not ours.
  g_list_free(windows);
  // Keeps the timer alive for the dialogs of later clicks and later tests.
  return G_SOURCE_CONTINUE;
}

// Builds a fresh main window with one known board for each test and offers helpers that click a
// button and return what the log gained. The helpers go through the real widgets, so a test covers
// the path from widget to stored parameter to command words.
class OpsWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must be set before GTK starts, since the accessibility bridge is set up during
    // initialisation.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    app_state_init();
    g_timeout_add(20, answer_dialogs, nullptr);
  }

  // Builds the state from the bottom up: parameters, device list, tool path, temporary directory,
  // and the window last. OpsSimulator runs this first and then replaces the tool.
  void SetUp() override {
    app_state_init();
    // The global list is swapped for one that belongs to the test; TearDown puts the saved one
    // back.
    saved_list_ = evk_link;
    evk_link = evklink_init();
    EvkLink *node = link_add_item(evk_link, 1, 5);
    // Bus 1 and address 5 return as "-b|1|-d|5" in every command the tests expect.
    evk_node_fill_scanned(node, 1, 5, 0x2e51, 0x4a61, "Vantor EVK");
    g_dialogs.clear();
    g_answer = GTK_RESPONSE_YES;
    file_path.PATH_TOOL = RUNNER_FAKE_TOOL;
    // The trailing XXXXXX is required by GLib, which replaces it to make the name unique. The
    // returned string is owned here and freed in TearDown.
    tmp_ = g_dir_make_tmp("ops_window_XXXXXX", nullptr);
    ASSERT_NE(tmp_, nullptr);
    builder_ = gtk_builder_new_from_file(ZON_TEST_GLADE);
    home.builder = builder_;
    home.main_window = GTK_WIDGET(gtk_builder_get_object(builder_, "mainwindow"));
    bind_main_window(builder_);
    // Each change notice of the bar's text is recorded, even when the text is the same as before,
    // so bar_texts_ can hold repeats. The fixture passed as user data outlives the window, which
    // TearDown destroys.
    g_signal_connect(home.progress_bar, "notify::text", G_CALLBACK(record_bar_text), this);
    gtk_widget_show_all(home.main_window);
  }

  // The widgets the two button groups need, bound in the program's order.
  static void bind_main_window(GtkBuilder *b) {
    log_window_init(b);
    progressbar_init(b);
    sws_value_init(b);
    chip_combo_init(b);
    mode_combo_init(b);
    num_combo_init(b);
    storation_combo_init(b);
    addr_entry_init(b);
    input_line_entry_init(b);
    unlock_btn_init(b);
    auto_unlock_btn_init(b);
    read_btn_init(b);
    write_btn_init(b);
    clear_btn_init(b);
    erase_btn_init(b);
    reset_btn_init(b);
    file_choose_btn_init(b);
    dl_btn_init(b);
    for (auto init : {active_btn_init, pc_btn_init, var_btn_init, run_btn_init, pause_btn_init,
                      step_btn_init, start_btn_init, stall_btn_init}) {
      init(b);
    }
    start_stall_entry_btn_init(b);
    cancle_btn_init(b);
  }

  // Ends the command first, then waits, and only then takes the window, the list and the directory
  // apart. A callback arriving in another order could touch a destroyed widget or a freed list.
  void TearDown() override {
    if (home.child_pid != 0) cancel_current_command();
    EXPECT_TRUE(run_until(idle)) << "a command was left running";
    // Lets callbacks that fall due in the next quarter of a second run while the widgets still
    // exist.
    run_for(250);
    // GTK holds its own reference to a toplevel window, so dropping the builder alone would not
    // close it.
    gtk_widget_destroy(home.main_window);
    g_object_unref(builder_);
    link_mark_all(evk_link, EVK_STATE_STALE);
    link_del(evk_link);
    free(evk_link);
    // Follows the free at once, so the global never stays on freed memory while the rest of the
    // teardown runs.
    evk_link = saved_list_;
    // The quotes keep the path one shell word. tmp_ is still needed here and is freed only after
    // the command has run.
    gchar *rm = g_strdup_printf("rm -rf '%s'", tmp_);
    EXPECT_EQ(system(rm), 0);
    g_free(rm);
    g_free(tmp_);
    app_state_init();
  }

  // Static because GTK calls it as a plain C function; the fixture comes in as user data. A bar
  // without text gives a null pointer, recorded as "".
  static void record_bar_text(GObject *bar, GParamSpec *, gpointer self) {
    const char *text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(bar));
    static_cast<OpsWindow *>(self)->bar_texts_.emplace_back(text ? text : "");
  }

  // The pointer is borrowed from the builder and must not be unreferenced.
  GtkWidget *widget(const char *id) { return GTK_WIDGET(gtk_builder_get_object(builder_, id)); }

  std::string log_text() { return log_view_text(); }

  // The position in the table is the row in the combo box, so "otp" selects row 2. The check
  // afterwards proves both that the order agrees with the UI definition and that the selection
  // reached widget_params.
  void choose_kind(const char *kind) {
    static const char *const kinds[] = {"flash", "sram", "otp", "efuse", "analog"};
    for (int i = 0; i < 5; ++i) {
      if (strcmp(kinds[i], kind) == 0) gtk_combo_box_set_active(GTK_COMBO_BOX(widget("storation_combo")), i);
    }
    ASSERT_STREQ(widget_params.storation, kind);
  }

  void set_entry(GtkWidget *entry, const std::string &text) {
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  }

  // Types into the entry inside the combo box, so sizes that are not in its list, and an empty
  // one, can be tried. The check shows that the text reached the parameter a command is built
  // from.
  void set_size(const char *num) {
    set_entry(gtk_bin_get_child(GTK_BIN(home.num_combo)), num);
    ASSERT_STREQ(widget_params.num, num);
  }

  // GTK emits "toggled" only when the state really changes, so setting the same state again does
  // nothing.
  void set_auto_unlock(bool on) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget("auto_unlock_btn")), on);
  }

  // Clicks `id` and lets the main loop run what the click queued.
  void press(const char *id) {
    gtk_button_clicked(GTK_BUTTON(widget(id)));
    run_until([] { return !g_main_context_pending(nullptr); }, 2000);
  }

  // Clicks `id` (its dialogs are answered) and returns what the log gained
  // once nothing runs any more.
  std::string click(const char *id) {
    // The log's length before the click marks where the new text starts. This relies on the log
    // only growing during the click.
    size_t before = log_text().size();
    press(id);
    EXPECT_TRUE(run_until(idle)) << id;
    run_for(20);
    return log_text().substr(before);
  }

  // Clicks `id` and returns the words the tool received, "" when nothing ran.
  std::string words_of(const char *id) {
    // Skips the 6 characters of "args: " and takes the rest of the line. In "args: QN40|rst" the
    // line end is at 14, so 14 - 0 - 6 = 8 characters are returned, "QN40|rst". Only the first
    // command of a click is reported.
    std::string added = click(id);
    size_t at = added.find("args: ");
    if (at == std::string::npos) return "";
    return added.substr(at + 6, added.find('\n', at) - at - 6);
  }

  // Clicks `id` while another command holds the device and returns what the
  // log gained meanwhile.
  std::string click_while_busy(const char *id) {
    size_t before = log_text().size();
    press(id);
    // Waiting for idle would never succeed while the other command runs, so a fixed time must do.
    run_for(200);
    return log_text().substr(before);
  }

  // Reads the widget's own flag, not that of its parents. A button inside a locked grid still
  // reports true, so a test for the lock has to ask for "control_grid" itself.
  bool sensitive(const char *id) { return gtk_widget_get_sensitive(widget(id)); }

  GtkBuilder *builder_ = nullptr;
  EvkLink *saved_list_ = nullptr;
  // Directory for the test's files, removed with all its contents in TearDown.
  gchar *tmp_ = nullptr;
  // Texts of the progress bar in the order they were set; percentages_shown reads and empties it.
  std::vector<std::string> bar_texts_;
};

// Clicks four buttons for five memories, once without and once with auto-unlock. "-f" is added
// exactly where the command is "wf". That includes erasing otp, efuse and analog and downloading
// to analog, which all go to flash, while sram keeps its own "wc".
TEST_F(OpsWindow, MemoryButtonsSendTheOperationOfEveryKind) {
  std::string file = std::string(tmp_) + "/my fw.bin";  // a blank stays inside one word
  write_file(file, 10240);
  ASSERT_TRUE(set_file_choose_btn_with_filename(file.c_str()));
  // Two blanks between the values: the expected "11|22" shows that no empty word comes out of
  // them.
  set_entry(input_line_entry, "11  22");
  const std::string dl = "|-i|" + file;
  struct Row {
    const char *kind;
    const char *button;
    std::string plain;        // auto-unlock off
    std::string with_unlock;  // auto-unlock on
  } rows[] = {
      {"flash", "read_btn", "rf|0x0000|-s|16", "rf|0x0000|-s|16"},
      {"flash", "write_btn", "wf|0x0000|11|22|-s|16", "wf|0x0000|11|22|-s|16|-f"},
      {"flash", "erase_btn", "wf|0x0000|-s|16|-e", "wf|0x0000|-s|16|-e|-f"},
      {"flash", "dl_btn", "wf|0x0000" + dl, "wf|0x0000" + dl + "|-f"},
      {"sram", "read_btn", "rc|0x40000|-s|16", "rc|0x40000|-s|16"},
      {"sram", "write_btn", "wc|0x40000|11|22|-s|16", "wc|0x40000|11|22|-s|16"},
      {"sram", "erase_btn", "wc|0x40000|-s|16|-e", "wc|0x40000|-s|16|-e"},
      {"sram", "dl_btn", "wc|0x40000" + dl, "wc|0x40000" + dl},
      {"otp", "read_btn", "ro|0x0000|-s|16", "ro|0x0000|-s|16"},
      {"otp", "write_btn", "wo|0x0000|11|22|-s|16", "wo|0x0000|11|22|-s|16"},
      {"otp", "erase_btn", "wf|0x0000|-s|16|-e", "wf|0x0000|-s|16|-e|-f"},
      {"otp", "dl_btn", "wo|0x0000" + dl, "wo|0x0000" + dl},
      {"efuse", "read_btn", "re|0x0000|-s|16", "re|0x0000|-s|16"},
      {"efuse", "write_btn", "we|0x0000|11|22|-s|16", "we|0x0000|11|22|-s|16"},
      {"efuse", "erase_btn", "wf|0x0000|-s|16|-e", "wf|0x0000|-s|16|-e|-f"},
      {"efuse", "dl_btn", "we|0x0000" + dl, "we|0x0000" + dl},
      {"analog", "read_btn", "ra|0x0000|-s|16", "ra|0x0000|-s|16"},
      {"analog", "write_btn", "wa|0x0000|11|22|-s|16", "wa|0x0000|11|22|-s|16"},
      {"analog", "erase_btn", "wf|0x0000|-s|16|-e", "wf|0x0000|-s|16|-e|-f"},
      {"analog", "dl_btn", "wf|0x0000" + dl, "wf|0x0000" + dl + "|-f"},
  };
  for (bool unlock : {false, true}) {
    set_auto_unlock(unlock);
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(row.kind) + " " + row.button + (unlock ? " unlock" : ""));
      // Choosing the memory also sets its start address: the sram rows expect 0x40000 and the
      // others 0x0000, though no row types an address.
      choose_kind(row.kind);
      // For the first row this makes "QN40|rf|0x0000|-s|16|-b|1|-d|5|-p". Comparing the whole text
      // also catches extra words and a wrong order.
      EXPECT_EQ(words_of(row.button), "QN40|" + (unlock ? row.with_unlock : row.plain) + kDevice);
    }
  }
  // Unchecking takes "-f" away again.
  set_auto_unlock(false);
  choose_kind("flash");
  EXPECT_EQ(words_of("dl_btn"), "QN40|wf|0x0000" + dl + kDevice);

  // Emptied address and size: every button still fills both slots.
  set_entry(home.addr_entry, "");
  set_size("");
  // An empty address is sent as "0x0" and an empty size as "0". Without these the tool would take
  // the next word for the missing value.
  EXPECT_EQ(words_of("read_btn"), std::string("QN40|rf|0x0|-s|0") + kDevice);
  EXPECT_EQ(words_of("erase_btn"), std::string("QN40|wf|0x0|-s|0|-e") + kDevice);
  set_entry(home.addr_entry, "");
  // A download sends no size, so only the address has to be filled in.
  EXPECT_EQ(words_of("dl_btn"), "QN40|wf|0x0" + dl + kDevice);
}

// The rows share one window and run in order. A null entry text means the entry is left as it is,
// so the rows that expect the initial "602 88" and "602 06" must come before those that type into
// the same entry.
TEST_F(OpsWindow, DeviceButtonsSendTheirWords) {
  std::string lst = std::string(tmp_) + "/fw.lst";
  struct Row {
    const char *button;
    const char *kind;
    int use_lst;
    std::string lst_path;
    const char *entry_text;  // start/stall entry, when not null
    std::string sent;        // "" when nothing may run
  } rows[] = {
      {"reset_btn", "flash", 0, "", nullptr, "rst"},
      {"reset_btn", "sram", 0, "", nullptr, "rst|-c"},
      {"unlock_btn", "flash", 0, "", nullptr, "ulf"},
      {"active_btn", "flash", 0, "", nullptr, "ac"},
      {"run_btn", "flash", 0, "", nullptr, "run"},
      {"pause_btn", "flash", 0, "", nullptr, "pause"},
      {"step_btn", "flash", 0, "", nullptr, "step"},
      {"pc_btn", "flash", 0, lst, nullptr, "pc"},
      {"pc_btn", "flash", 1, lst, nullptr, "pc|-i|" + lst},
      {"pc_btn", "flash", 1, "", nullptr, "pc"},
      {"var_btn", "flash", 1, lst, nullptr, "var|-i|" + lst},
      {"var_btn", "flash", 0, lst, nullptr, ""},
      {"var_btn", "flash", 1, "", nullptr, ""},
      {"start_btn", "flash", 0, "", nullptr, "start|602|88"},
      {"start_btn", "flash", 0, "", "60288", "start"},
      {"start_btn", "flash", 0, "", "602 ", "start"},
      {"start_btn", "flash", 0, "", "602  88 9", "start|602|88|9"},
      {"stall_btn", "flash", 0, "", nullptr, "stall|602|06"},
      {"stall_btn", "flash", 0, "", "1 2", "stall|1|2"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.button) + " " + row.kind + " lst " + std::to_string(row.use_lst) +
                 " " + row.lst_path + " " + (row.entry_text ? row.entry_text : ""));
    choose_kind(row.kind);
    home.use_lst = row.use_lst;
    widget_params.lst_path = row.lst_path.c_str();
    if (row.entry_text) {
      set_entry(strcmp(row.button, "start_btn") == 0 ? home.start_entry : home.stall_entry,
                row.entry_text);
    }
    std::string added = click(row.button);
    if (row.sent.empty()) {
      // Comparing all the log gained also proves that no command was started.
      EXPECT_EQ(added, "please select .lst file!\n");
    } else {
      // The text is pinned at both ends: the chip in front, the device words and the line end
      // behind. For "60288" that demands "start" directly followed by "-b", with no stray word
      // between them.
      EXPECT_NE(added.find("args: QN40|" + row.sent + kDevice + "\n"), std::string::npos) << added;
    }
    if (row.entry_text) {
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(strcmp(row.button, "start_btn") == 0
                                                    ? home.start_entry
                                                    : home.stall_entry)),
                   row.entry_text)
          << "the entry keeps its text";
    }
  }
  // Nothing empties the list inside the loop, so this covers every row.
  EXPECT_TRUE(g_dialogs.empty()) << "device buttons ask nothing";
  // GTK returns a new string here, which the caller has to free.
  gchar *tip = gtk_widget_get_tooltip_text(widget("reset_btn"));
  EXPECT_STREQ(tip, "reset flash or ram on device.");
  g_free(tip);
  tip = gtk_widget_get_tooltip_text(widget("unlock_btn"));
  EXPECT_STREQ(tip, "unlock flash");
  g_free(tip);
}

// With the chip named "hang" the stand-in tool waits until it is killed,
// so each button's command can be watched while it runs.
TEST_F(OpsWindow, ActivateAndVarLockTheWindowTheOtherDeviceButtonsDoNot) {
  // Var runs nothing without a listing, and then there would be no command to watch.
  home.use_lst = 1;
  widget_params.lst_path = "/tmp/fw.lst";
  copy_text(widget_params.chip, "hang");
  // Read belongs here as the memory button to compare with; at the initial size of 16 it asks no
  // question first.
  const char *locking[] = {"active_btn", "var_btn", "read_btn"};
  const char *free_running[] = {"reset_btn", "unlock_btn", "pc_btn",   "run_btn",
                                "pause_btn", "step_btn",   "start_btn", "stall_btn"};
  // Starts the command, looks at the grid while it hangs, then cancels it. It returns only when
  // the window is idle and usable again, because the next button is pressed in the same window.
  auto check = [this](const char *id, bool locks) {
    SCOPED_TRACE(id);
    press(id);
    // A running child alone is not enough: as long as controls_state is CONTROLS_LOCK the grid may
    // not show its final state.
    ASSERT_TRUE(run_until([] { return home.child_pid != 0 && home.controls_state != CONTROLS_LOCK; }));
    run_for(150);
    EXPECT_EQ(sensitive("control_grid"), !locks);
    cancel_current_command();
    ASSERT_TRUE(run_until(idle));
    ASSERT_TRUE(run_until([this] { return sensitive("control_grid"); }));
  };
  for (const char *id : locking) check(id, true);
  for (const char *id : free_running) check(id, false);
}

TEST_F(OpsWindow, BusyDeviceDropsTheClickAndSaysSoOnlyAfterAYes) {
  copy_text(widget_params.chip, "hang");
  // Run leaves the window unlocked, so the other buttons can still be clicked while it hangs.
  press("run_btn");
  ASSERT_TRUE(run_until([] { return home.child_pid != 0; }));
  // The same process id after each further click shows that the first command was neither replaced
  // nor restarted.
  GPid running = home.child_pid;
  ASSERT_TRUE(sensitive("erase_btn"));

  std::string added = click_while_busy("erase_btn");
  EXPECT_EQ(home.child_pid, running);
  ASSERT_EQ(g_dialogs.size(), 1u);
  EXPECT_EQ(added.substr(added.size() - strlen(kDeviceBusyText)), kDeviceBusyText);
  // The first place where the text is found is also the end of the log, so it cannot occur twice.
  EXPECT_EQ(added.find(kDeviceBusyText), added.size() - strlen(kDeviceBusyText)) << "once";
  // The message opens with an empty line and a time stamp, such as "[12:34:56]:", on a line of its
  // own.
  EXPECT_TRUE(g_regex_match_simple("^\\n\\[\\d\\d:\\d\\d:\\d\\d\\]:\\n", added.c_str(),
                                   G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << added;
  EXPECT_EQ(home.progress_expected, 0) << "the dropped erase leaves the running command's output alone";

  // Plain buttons and a read without a question are dropped silently.
  EXPECT_EQ(click_while_busy("reset_btn"), "");
  // At size 16 Read has no question, so no Yes was given that would need an answer in the log.
  EXPECT_EQ(click_while_busy("read_btn"), "");
  EXPECT_EQ(home.child_pid, running);
}

// A double click on a button that asks: one question, one command.
TEST_F(OpsWindow, TwoQuickClicksAskOnceAndRunOnce) {
  std::string file = std::string(tmp_) + "/fw.bin";
  write_file(file, 4096);
  ASSERT_TRUE(set_file_choose_btn_with_filename(file));
  g_dialogs.clear();
  size_t before = log_text().size();
  // Clicked directly and not through press, which would run the main loop between the clicks and
  // let the first question be answered before the second click.
  gtk_button_clicked(GTK_BUTTON(widget("dl_btn")));
  gtk_button_clicked(GTK_BUTTON(widget("dl_btn")));
  ASSERT_TRUE(run_until([] { return !g_dialogs.empty(); }));
  // Leaves time for a second question or command to show up before they are counted.
  run_for(500);
  ASSERT_TRUE(run_until(idle));
  EXPECT_EQ(g_dialogs.size(), 1u) << "one question";
  std::string added = log_text().substr(before);
  size_t first = added.find("args: ");
  ASSERT_NE(first, std::string::npos) << added;
  EXPECT_EQ(added.find("args: ", first + 1), std::string::npos) << "one command: " << added;
  EXPECT_EQ(added.find(kDeviceBusyText), std::string::npos) << added;
}

// Goes through Read, Erase, Write and Download in one window. g_answer carries over from part to
// part: it is No from the first big read to the end of the erases, and Yes again for the long
// value.
TEST_F(OpsWindow, QuestionsAndWarningsSayWhatWillHappen) {
  // Read: a question only for big sizes; No runs nothing.
  set_size("256");
  EXPECT_EQ(words_of("read_btn"), std::string("QN40|rf|0x0000|-s|256") + kDevice);
  EXPECT_TRUE(g_dialogs.empty());
  g_answer = GTK_RESPONSE_NO;
  // 1025 is one above 1024, the largest plain number that is read without a question.
  for (const char *num : {"1025", "4k"}) {
    set_size(num);
    g_dialogs.clear();
    EXPECT_EQ(click("read_btn"), "") << num;
    ASSERT_EQ(g_dialogs.size(), 1u);
    EXPECT_EQ(g_dialogs[0].type, GTK_MESSAGE_QUESTION);
    EXPECT_EQ(g_dialogs[0].text, std::string("Read ") + num + " bytes data?\nIt may take some time to wait.");
  }

  // Erase: the range of the sectors, 64-bit wide; No runs nothing.
  struct EraseCase {
    const char *chip_kind;  // "RM7 sram" or "" for QN40 flash
    // Null leaves the address that choosing the chip and memory has set.
    const char *addr;
    const char *num;
    const char *text;
  } erases[] = {
      {"", "0x0000", "16", "earse flash\nstart at 0x0000, size 16 bytes.\nActually erased is 0 - 0x1000.\n"},
      {"", "0x1800", "4k", "earse flash\nstart at 0x1800, size 4k bytes.\nActually erased is 0x1000 - 0x3000.\n"},
      {"", "0x7ffff800", "4k", "earse flash\nstart at 0x7ffff800, size 4k bytes.\nActually erased is 0x7ffff000 - 0x80001000.\n"},
      {"RM7 sram", nullptr, "16", "earse sram\nstart at 0xc0000000, size 16 bytes.\nActually erased is 0xc0000000 - 0xc0001000.\n"},
  };
  // The start is rounded down and the end up to 4096. For 0x1800 and 4k the end is 0x1800 + 0x1000
  // = 0x2800, so 0x1000 - 0x3000 is erased. The row at 0x7ffff800 ends at 0x80001000, which a
  // signed 32-bit number could not hold.
  for (const EraseCase &e : erases) {
    SCOPED_TRACE(e.text);
    if (e.chip_kind[0] != '\0') {
      gtk_combo_box_set_active(GTK_COMBO_BOX(home.chip_combo), 5);
      // Confirms that row 5 of the chip box really is the RM7 before its addresses are compared.
      ASSERT_STREQ(widget_params.chip, "RM7");
      choose_kind("sram");
    }
    if (e.addr) set_entry(home.addr_entry, e.addr);
    set_size(e.num);
    g_dialogs.clear();
    // The answer is still No, so the question appears but the log gains nothing.
    EXPECT_EQ(click("erase_btn"), "");
    ASSERT_EQ(g_dialogs.size(), 1u);
    EXPECT_EQ(g_dialogs[0].text, std::string(e.text) + "The number of bytes erased is aligned in 4KB.");
  }

  // Write: a warning without a value; a long value with "%" shown whole.
  gtk_combo_box_set_active(GTK_COMBO_BOX(home.chip_combo), 0);
  // Back to flash after the RM7 row; the commands below expect QN40 and flash again.
  choose_kind("flash");
  set_entry(home.addr_entry, "0x0000");
  set_size("16");
  g_dialogs.clear();
  // Blanks alone count as no value, just like an empty line. The warning is closed with Cancel
  // whatever g_answer says.
  for (const char *blank : {"", "   "}) {
    set_entry(input_line_entry, blank);
    EXPECT_EQ(click("write_btn"), "");
  }
  ASSERT_EQ(g_dialogs.size(), 2u);
  for (const Dialog &d : g_dialogs) {
    EXPECT_EQ(d.type, GTK_MESSAGE_WARNING);
    EXPECT_EQ(d.text, "no find writing value in InputLine.\n");
  }
  // Used as a format string, "%s %d" would read arguments that do not exist, so the question must
  // show it unchanged. With the 150 numbers this makes 152 words.
  std::string value = "%s %d";
  for (int i = 0; i < 150; ++i) value += " " + std::to_string(i % 100);
  set_entry(input_line_entry, value);
  g_dialogs.clear();
  g_answer = GTK_RESPONSE_YES;
  std::string sent = words_of("write_btn");
  ASSERT_EQ(g_dialogs.size(), 1u);
  EXPECT_EQ(g_dialogs[0].text, "write file start at flash 0x0000\nvalue : " + value + "\n");
  EXPECT_EQ(sent, "") << "152 words are more than a command holds";
  // The same kind of text, short enough to be sent: each "%" word reaches the tool as typed.
  set_entry(input_line_entry, "%s %n 7");
  EXPECT_EQ(words_of("write_btn"), std::string("QN40|wf|0x0000|%s|%n|7|-s|16") + kDevice);

  // Download: the file's name and size, the memory really written.
  std::string name = "fw%d" + std::string(200, 'n') + ".bin";
  std::string file = std::string(tmp_) + "/" + name;
  // 11263 bytes are shown as 10 kb, because the size is cut to whole units of 1024 and not
  // rounded.
  write_file(file, 10240 + 1023);
  ASSERT_TRUE(set_file_choose_btn_with_filename(file.c_str()));
  g_answer = GTK_RESPONSE_NO;
  for (const char *kind : {"flash", "analog", "otp"}) {
    choose_kind(kind);
    g_dialogs.clear();
    EXPECT_EQ(click("dl_btn"), "");
    ASSERT_EQ(g_dialogs.size(), 1u);
    // Analog is announced as flash, since that is where its download goes; otp keeps its own name.
    std::string memory = strcmp(kind, "otp") == 0 ? "otp" : "flash";
    EXPECT_EQ(g_dialogs[0].text, "download : " + name + "\nsize : 10 kb\nstart at " + memory +
                                     " 0x0000\nfile : " + file + "\n");
  }
  // The file went away after it was chosen: a warning, nothing runs.
  g_remove(file.c_str());
  g_answer = GTK_RESPONSE_YES;
  g_dialogs.clear();
  EXPECT_EQ(click("dl_btn"), "");
  ASSERT_EQ(g_dialogs.size(), 1u);
  EXPECT_EQ(g_dialogs[0].type, GTK_MESSAGE_WARNING);
  // Only the path is looked for, which leaves the rest of the wording free.
  EXPECT_NE(g_dialogs[0].text.find(file), std::string::npos) << g_dialogs[0].text;
}

// SetUp chooses no file, so this is the state of a window just opened.
TEST_F(OpsWindow, DownloadWithoutAFileWarns) {
  g_dialogs.clear();
  EXPECT_EQ(click("dl_btn"), "");
  ASSERT_EQ(g_dialogs.size(), 1u);
  EXPECT_EQ(g_dialogs[0].type, GTK_MESSAGE_WARNING);
  EXPECT_EQ(g_dialogs[0].text, " No downloaded files found\n");
}

TEST_F(OpsWindow, AutoUnlockBoxAndFlagAgreeFromTheStart) {
  // A UI definition that starts the box checked: the box is unchecked at
  // once, because the flag starts off.
  GtkBuilder *checked = gtk_builder_new_from_string(
      "<interface><object class='GtkCheckButton' id='auto_unlock_btn'>"
      "<property name='active'>True</property></object></interface>", -1);
  // Set to true beforehand, so that the test can tell whether the init function really clears the
  // flag.
  widget_params.auto_unlock = true;
  auto_unlock_btn_init(checked);
  GtkWidget *box = GTK_WIDGET(gtk_builder_get_object(checked, "auto_unlock_btn"));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)));
  EXPECT_FALSE(widget_params.auto_unlock);
  // Setting the box from code emits "toggled" as a click does, so the flag has to follow.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), TRUE);
  EXPECT_TRUE(widget_params.auto_unlock);
  gchar *tip = gtk_widget_get_tooltip_text(box);
  EXPECT_STREQ(tip, "auto unlock flash if chip is locked");
  g_free(tip);
  // The box belongs to this builder, so it is released only after its last use.
  g_object_unref(checked);

  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget("auto_unlock_btn"))));
}

// --- on the simulator ---

class OpsSimulator : public OpsWindow {
 protected:
  // The base class goes first, because it creates tmp_ and sets the tool path that is replaced
  // here. With its state in tmp_ each test starts with a new simulated device, whose flash is
  // locked.
  void SetUp() override {
    OpsWindow::SetUp();
    g_setenv("ZON_SIM_STATE_DIR", tmp_, TRUE);
    // A device takes its time between percentage lines; without a pace the
    // simulator ends before the main loop has shown the first of them.
    g_setenv("ZON_SIM_SLOW_MS", "15", TRUE);
    file_path.PATH_TOOL = ZON_SIM_TOOL;
  }

  void TearDown() override {
    OpsWindow::TearDown();
    // Stops a history that is still running because a failed ASSERT ended the test before its own
    // history_stop.
    if (history_running()) history_stop(5000);
  }

  // The percentages the bar showed since the last call, each once.
  std::vector<int> percentages_shown() {
    std::vector<int> shown;
    for (const std::string &t : bar_texts_) {
      // Skips texts such as "Finish". The test for empty must come first, since back() needs at
      // least one character.
      if (t.empty() || t.back() != '%') continue;
      int value = atoi(t.c_str());
      // Drops only repeats that follow each other: 10, 10, 20 gives 10, 20. A step back to an
      // earlier value stays in the list, so run_with_bar can notice it.
      if (shown.empty() || shown.back() != value) shown.push_back(value);
    }
    bar_texts_.clear();
    return shown;
  }

  // Runs a button's command on the simulator and checks that the bar
  // followed it to its end.
  std::string run_with_bar(const char *id) {
    // Removes texts left by earlier commands, whose percentages would break the rising order.
    bar_texts_.clear();
    std::string added = click(id);
    // The bar may reach its end state after the command is over, so idle alone is not enough here.
    EXPECT_TRUE(run_until([] { return home.progress_state == PROGRESS_END_SHOWN; }));
    std::vector<int> shown = percentages_shown();
    EXPECT_GE(shown.size(), 3u) << id << "\n" << added;
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]) << id;
    // The last lines may come after the exit, when the bar already shows
    // the end; the end fills it.
    EXPECT_GE(shown.empty() ? -1 : shown.back(), 50) << id;
    EXPECT_STREQ(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(home.progress_bar)), "Finish") << id;
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(home.progress_bar)), 1.0);
    EXPECT_EQ(added.find("%]"), std::string::npos) << "percentages stay out of the log";
    return added;
  }

  // Writes the dump line for address 0 and needs 16 readable bytes. They are unsigned so that 0xff
  // prints as "ff" and is not sign-extended.
  static std::string hex_line(const unsigned char *bytes) {
    std::string line = "0x00000000:";
    // Room for a blank, two digits and the closing zero.
    char pair[4];
    for (int i = 0; i < 16; ++i) {
      snprintf(pair, sizeof pair, " %02x", bytes[i]);
      line += pair;
    }
    return line;
  }
};

TEST_F(OpsSimulator, DownloadReadBackEraseFollowTheBarToTheEnd) {
  ASSERT_TRUE(set_file_choose_btn_with_filename(ZON_SIM_FIRMWARE));
  // A new simulated device has locked flash, and the download would fail without this.
  set_auto_unlock(true);
  std::string added = run_with_bar("dl_btn");
  EXPECT_NE(added.find("download ok"), std::string::npos) << added;

  // Above 1024, so Read asks and gets the initial Yes. The erase further down uses the same size.
  set_size("2048");
  added = run_with_bar("read_btn");
  gchar *image = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(ZON_SIM_FIRMWARE, &image, &length, nullptr));
  // hex_line reads 16 bytes without checking, so a shorter image has to stop the test here.
  ASSERT_GE(length, 16u);
  EXPECT_NE(added.find(hex_line(reinterpret_cast<unsigned char *>(image))), std::string::npos) << added;
  g_free(image);

  run_with_bar("erase_btn");
  // Sixteen bytes fill one line, enough to see that the start of the image is gone; erased flash
  // reads as 0xff.
  set_size("16");
  added = click("read_btn");
  const unsigned char erased[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_NE(added.find(hex_line(erased)), std::string::npos) << added;
}

TEST_F(OpsSimulator, FailedDownloadShowsFailed) {
  // A new device's flash is locked; without auto-unlock the download fails.
  ASSERT_TRUE(set_file_choose_btn_with_filename(ZON_SIM_FIRMWARE));
  // Not run_with_bar, which insists on a bar that ends with "Finish".
  std::string added = click("dl_btn");
  EXPECT_NE(added.find("[ERROR] flash locked"), std::string::npos) << added;
  ASSERT_TRUE(run_until([] { return home.progress_state == PROGRESS_END_SHOWN; }));
  EXPECT_STREQ(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(home.progress_bar)), "Failed");
  // A failed command must unlock the window just as a good one does.
  EXPECT_TRUE(sensitive("control_grid"));
}

// The main window's burns land in the burn history with what was burned
// and how it ended: the failed download with the tool's error, the good
// one with the image's digest, and the erase.
TEST_F(OpsSimulator, BurnsLeaveHistoryRecords) {
  const std::string db = std::string(tmp_) + "/history.db";
  // Started before the first click, so that all three burns are recorded.
  ASSERT_TRUE(history_start(history_location_from_text(db, "")));
  ASSERT_TRUE(set_file_choose_btn_with_filename(ZON_SIM_FIRMWARE));
  click("dl_btn");  // a new chip's flash is locked: this one fails
  ASSERT_TRUE(run_until([] { return home.progress_state == PROGRESS_END_SHOWN; }));
  set_auto_unlock(true);
  run_with_bar("dl_btn");
  run_with_bar("erase_btn");
  // Waits until the records are written; the database is read only after the writer has stopped.
  ASSERT_TRUE(history_flush(10000));
  history_stop(5000);

  std::vector<BurnRecord> rows = historytest::stored_rows(history_location_from_text(db, ""));
  ASSERT_EQ(rows.size(), 3u);
  FileFingerprint image;
  std::string why;
  // The digest is worked out here from the same file, independently of the record it is compared
  // with.
  ASSERT_TRUE(file_fingerprint(ZON_SIM_FIRMWARE, &image, &why)) << why;

  // The records are expected in the order of the clicks above.
  const BurnRecord &failed = rows[0], &good = rows[1], &erased = rows[2];
  EXPECT_EQ(failed.operation, BurnOperation::download);
  EXPECT_EQ(failed.result, BurnResult::error);
  EXPECT_NE(failed.output_tail.find("[ERROR] flash locked"), std::string::npos) << failed.output_tail;
  EXPECT_NE(failed.exit_status, 0);
  EXPECT_EQ(good.operation, BurnOperation::download);
  EXPECT_EQ(good.result, BurnResult::success) << good.cause;
  EXPECT_EQ(good.exit_status, 0);
  EXPECT_EQ(good.image_sha256, image.sha256_hex);
  EXPECT_EQ(good.image_size, static_cast<int64_t>(image.stamp.size));
  EXPECT_EQ(erased.operation, BurnOperation::erase);
  EXPECT_EQ(erased.result, BurnResult::success) << erased.cause;
  EXPECT_TRUE(erased.image_sha256.empty());
  for (const BurnRecord &row : rows) {
    EXPECT_EQ(row.source, BurnSource::main);
    // The board from SetUp again, the one the commands were sent to.
    EXPECT_EQ(row.evk.bus, 1);
    EXPECT_EQ(row.evk.address, 5);
    EXPECT_FALSE(row.chip.empty());
    // Equal times are allowed, since a short burn can start and end within one tick of the clock.
    EXPECT_LE(row.started_at, row.ended_at);
  }
}

}  // namespace
