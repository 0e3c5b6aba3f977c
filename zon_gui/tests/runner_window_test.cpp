// The main window's command in a real GTK main loop: commands run a
// stand-in tool (runner_fake_tool) through home_cmd_process, the run path
// and the log, and the tests look at what the window shows: the log text,
// the progress bar, the sensitivity of the controls and the EVK claims.
// Needs a display (label "gui").
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_words.h"
#include "device_list.h"
#include "device_menu.h"
#include "entries.h"
#include "output_log.h"
#include "progress.h"
#include "main_command.h"
#include "run/evk_claims.h"
#include "run/tool_run.h"
#include "target_controls.h"
#include "window_test_support.h"

#if defined(__SANITIZE_THREAD__)
// GLib, GTK and Pango are not built with ThreadSanitizer and hand memory
// between their own threads through futex locks it cannot see. Checking only
// what instrumented code does keeps every access of ours checked (a race in
// our code is still reported) without the library noise.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

// A reduced window, built afresh for each test. The ids must match those used in lookups, such as
// control_grid and clear_btn. The input line and the cancel button sit outside control_grid, so
// locking the grid does not cover them.
const char kUi[] = R"(<interface>
<object class="GtkWindow" id="mainwindow">
 <child><object class="GtkBox" id="outer"><property name="orientation">vertical</property>
  <child><object class="GtkBox" id="control_grid">
   <child><object class="GtkComboBoxText" id="chip_combo"/></child>
   <child><object class="GtkEntry" id="addr_entry"/></child>
   <child><object class="GtkEntry" id="sws_value"/></child>
   <child><object class="GtkButton" id="sws_btn"/></child>
   <child><object class="GtkEntry" id="start_entry"/></child>
   <child><object class="GtkEntry" id="stall_entry"/></child>
   <child><object class="GtkButton" id="clear_btn"/></child>
  </object></child>
  <child><object class="GtkEntry" id="input_line_entry"/></child>
  <child><object class="GtkButton" id="cancel_btn"/></child>
  <child><object class="GtkProgressBar" id="progressbar"/></child>
  <child><object class="GtkScrolledWindow" id="log_win">
   <property name="min-content-height">200</property>
   <child><object class="GtkTextView" id="log_window">
    <property name="wrap-mode">word-char</property>
   </object></child>
  </object></child>
 </object></child>
</object>
</interface>)";

// The exact text expected after the time stamp when a command has too many words.
const char kTooMany[] =
    "if InputLine have too many parameters, Please write in multiple segments\n";

// Filled by capture_message for the whole suite and emptied in SetUp, so a test sees just the
// messages of its own commands.
std::vector<std::string> g_messages;  // "Child %i exited %s" lines

void capture_message(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  g_messages.emplace_back(message);
}

// The condition is never true, so run_until serves the main loop for the full time. Its false
// result is expected and dropped.
void run_for(int ms) {
  run_until([] { return false; }, ms);
}

// Builds a null-terminated array of copies. The tests hand it to home_cmd_process and do not free
// it afterwards, unlike a caller of tool_run_start.
char **words(std::initializer_list<const char *> list) {
  char **out = g_new0(char *, list.size() + 1);
  size_t i = 0;
  for (const char *w : list) out[i++] = g_strdup(w);
  return out;
}

// Removes a leftover from an earlier run, so that the file's existence means something in this
// one. The caller frees the path with g_free.
gchar *temp_path(const char *name) {
  gchar *path = g_build_filename(g_get_tmp_dir(), name, nullptr);
  g_remove(path);
  return path;
}

void touch(const char *path) {
  FILE *f = fopen(path, "w");
  if (f) fclose(f);
}

// Measures in bytes, without the line end. For "ab\ncde" the first pass gives 2, the second finds
// no line end and gives 3, and start then becomes 7, past the size of 6, which ends the loop.
size_t longest_line(const std::string &text) {
  size_t longest = 0;
  size_t start = 0;
  for (size_t end = text.find('\n'); start < text.size();
       start = end + 1, end = text.find('\n', start)) {
    // The last line may have no line end, so the end of the text closes it.
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - start);
  }
  return longest;
}

// Devices in evk_link for one test; the process's list comes back after it.
class TestDevices {
 public:
  // Puts a fresh list in place and numbers the devices from 5 on bus 1. For {0, 5} that gives
  // device 5 with chip index 0 and device 6 with chip index 5.
  explicit TestDevices(std::initializer_list<int> chip_indexes) : saved_(evk_link) {
    evk_link = evklink_init();
    unsigned device = 5;
    for (int chip : chip_indexes) {
      EvkLink *node = link_add_item(evk_link, 1, device);
      evk_node_fill_scanned(node, 1, device++, 0x2e51, 0x4a61, "Vantor EVK");
      node->chip_index = chip;
    }
  }
  // The entries are marked stale before link_del, and the list head is freed after it. Only then
  // does the saved list return, so evk_link does not stay on freed memory.
  ~TestDevices() {
    link_mark_all(evk_link, EVK_STATE_STALE);
    link_del(evk_link);
    free(evk_link);
    evk_link = saved_;
  }

 private:
  EvkLink *saved_;
};

// No command runs, nothing waits for the log and no EVK is claimed.
bool all_quiet() { return !main_command_running() && !output_log_busy() && evk_claims_held() == 0; }

// The search resumes one character after a match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The parts searched for here cannot overlap themselves.
size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// GTK and the message handler are set up once for the suite, while the window and the application
// state are renewed for each test. Tests start commands on that window and wait by turning the
// main loop; TearDown lets a command finish before the widgets go.
class RunnerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These tests read the widgets directly; the accessibility bridge would
    // only add D-Bus threads.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // gtk_init_check returns false without a display, where gtk_init would end the whole test
    // program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    app_state_init();
    g_log_set_handler(nullptr, G_LOG_LEVEL_MESSAGE, capture_message, nullptr);
  }

  static void reset_state() { app_state_init(); }

  void SetUp() override {
    // The reset comes first, so that the builder and tool path set below are the values the test
    // runs with.
    reset_state();
    g_messages.clear();
    builder_ = gtk_builder_new_from_string(kUi, -1);
    home.builder = builder_;
    window_ = GTK_WIDGET(gtk_builder_get_object(builder_, "mainwindow"));
    log_window_init(builder_);
    progressbar_init(builder_);
    sws_value_init(builder_);
    sws_btn_init(builder_);
    addr_entry_init(builder_);
    input_line_entry_init(builder_);
    clear_btn_init(builder_);
    start_stall_entry_btn_init(builder_);
    cancle_btn_init(builder_);
    file_path.PATH_TOOL = RUNNER_FAKE_TOOL;
    // Recording the notifications catches a percentage that is replaced before a polling test
    // could look at the bar.
    g_signal_connect(home.progress_bar, "notify::text", G_CALLBACK(record_bar_text), this);
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    // Waiting comes before the widgets are destroyed, because a running command still writes to
    // the log, the bar and the controls.
    EXPECT_TRUE(run_until([] { return all_quiet(); }))
        << "a command was left running";
    run_for(250);  // let the progress timer show the end
    gtk_widget_destroy(window_);
    g_object_unref(builder_);
    reset_state();
  }

  // Static so that it can serve as a GObject callback; the fixture arrives as the user data. A bar
  // without text is recorded as an empty string.
  static void record_bar_text(GObject *bar, GParamSpec *, gpointer self) {
    const char *text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(bar));
    static_cast<RunnerWindow *>(self)->bar_texts_.emplace_back(text ? text : "");
  }

  std::string log_text() { return log_view_text(); }

  bool log_has(const std::string &part) { return log_text().find(part) != std::string::npos; }

  // Runs a command and waits until its output is in the log and the
  // window has shown its end.
  void run_to_end(char **cmd, int lock_controls = 1, bool expect_progress = false) {
    // A failed ASSERT leaves only this helper, not the calling test, whose later checks still run.
    ASSERT_EQ(home_cmd_process(cmd, lock_controls, expect_progress), CMD_RUN_STARTED);
    // Quiet alone is too early for checks on the bar, since its final text is set by a timer. The
    // progress state tells when that has happened.
    ASSERT_TRUE(run_until([] {
      return all_quiet() &&
             home.progress_state == PROGRESS_END_SHOWN;
    }));
  }

  // Reads the widget's own flag and not its parents', so the grid and the input line have to be
  // asked about separately.
  bool sensitive(const char *id) {
    return gtk_widget_get_sensitive(GTK_WIDGET(gtk_builder_get_object(builder_, id)));
  }

  const char *bar_text() { return gtk_progress_bar_get_text(GTK_PROGRESS_BAR(home.progress_bar)); }

  GtkBuilder *builder_ = nullptr;
  GtkWidget *window_ = nullptr;
  std::vector<std::string> bar_texts_;
};

TEST_F(RunnerWindow, ThirtyWordsRunAndThirtyOneAreRefused) {
  std::vector<std::string> args = {RUNNER_FAKE_TOOL, "echo"};
  // The tool and "echo" plus w0 to w27 make 30 words, the most that is accepted. Adding w28
  // further down makes 31.
  for (int i = 0; i < 28; ++i) args.push_back("w" + std::to_string(i));
  // Makes a new array for each call, because the previous one was handed over. Capturing args by
  // reference lets the second call include w28.
  auto build = [&args] {
    char **cmd = g_new0(char *, args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) cmd[i] = g_strdup(args[i].c_str());
    return cmd;
  };
  run_to_end(build());
  EXPECT_TRUE(log_has("args: echo|w0|")) << log_text();
  EXPECT_TRUE(log_has("|w27\n"));

  args.push_back("w28");
  std::string before = log_text();
  home_cmd_process(build(), 1);
  EXPECT_FALSE(main_command_running());
  EXPECT_EQ(home.child_pid, 0);
  std::string after = log_text();
  // The refusal may only append: the earlier log must still be an unchanged prefix before the
  // added part is cut out.
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  std::string added = after.substr(before.size());
  EXPECT_TRUE(g_regex_match_simple("^\\n\\[\\d\\d:\\d\\d:\\d\\d\\]:\\n", added.c_str(),
                                   G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << added;
  // The stamp takes 13 characters: a line end, ten for [HH:MM:SS], a colon and another line end.
  EXPECT_EQ(added.substr(13), kTooMany);
}

TEST_F(RunnerWindow, RunningCommandLocksTheWindowUntilCancelled) {
  home_cmd_process(words({RUNNER_FAKE_TOOL, "hang"}), 1);
  ASSERT_TRUE(run_until([this] { return log_has("args: hang\n"); }));
  // The lock is first requested and then applied from the main loop. CONTROLS_DONE says it has
  // been applied, so the sensitivity can be read.
  ASSERT_TRUE(run_until([] { return home.controls_state == CONTROLS_DONE; }));
  EXPECT_FALSE(sensitive("control_grid"));
  EXPECT_FALSE(sensitive("input_line_entry"));
  EXPECT_STREQ(bar_text(), "Running...");
  // Kept to show later that the refused command did not replace this process, and to match the
  // exit message.
  GPid running = home.child_pid;
  ASSERT_NE(running, 0);

  // A second command while the first runs starts nothing and leaves no trace.
  gchar *marker = g_build_filename(g_get_tmp_dir(), "runner_second_click", nullptr);
  g_remove(marker);
  std::string before = log_text();
  home_cmd_process(words({RUNNER_FAKE_TOOL, "touch", marker}), 1);
  // Leaves time for a wrongly started tool to create the marker; checking at once would prove
  // nothing.
  run_for(300);
  EXPECT_FALSE(g_file_test(marker, G_FILE_TEST_EXISTS));
  EXPECT_EQ(log_text(), before);
  EXPECT_EQ(home.child_pid, running);
  g_free(marker);

  cancel_current_command();
  ASSERT_TRUE(run_until([this] { return all_quiet() && sensitive("control_grid"); }));
  EXPECT_EQ(home.child_pid, 0);
  EXPECT_TRUE(sensitive("input_line_entry"));
  ASSERT_TRUE(run_until([this] { return g_strcmp0(bar_text(), "Cancelled") == 0; }));
  EXPECT_TRUE(log_has("]:\n  Command terminated!\n")) << log_text();
  EXPECT_FALSE(log_has("Command ended")) << "a cancelled command is no failure";
  // A single message shows that the refused command never became a child of its own.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "Child " + std::to_string(running) + " exited abnormally");
}

TEST_F(RunnerWindow, ClickOnABusyDeviceLeavesTheRunningCommandAlone) {
  ASSERT_EQ(home_cmd_process(words({RUNNER_FAKE_TOOL, "hang"}), 1), CMD_RUN_STARTED);
  GPid running = home.child_pid;
  // A read clicked meanwhile is dropped and must not make the running
  // command's "[" lines vanish as percentages.
  EXPECT_EQ(home_cmd_process(words({RUNNER_FAKE_TOOL, "percent"}), 1, true), CMD_RUN_DEVICE_BUSY);
  // The dropped call asked for progress, but the setting belongs to the running command and must
  // stay as it was.
  EXPECT_EQ(home.progress_expected, 0);
  EXPECT_EQ(home.child_pid, running);
  // A missing command is reported as such even while another one is running, not as a busy device.
  EXPECT_EQ(home_cmd_process(nullptr, 1), CMD_RUN_NO_COMMAND);
  cancel_current_command();
  ASSERT_TRUE(run_until([] { return all_quiet(); }));
  ASSERT_TRUE(run_until([this] { return g_strcmp0(bar_text(), "Cancelled") == 0; }))
      << "a cancelled command ends with Cancelled, neither Finish nor Failed";
}

TEST_F(RunnerWindow, CancelWithNothingRunningStillEndsTheBar) {
  cancel_current_command();
  EXPECT_TRUE(g_regex_match_simple("\\n\\[\\d\\d:\\d\\d:\\d\\d\\]:\\n  Command terminated!\\n$",
                                   log_text().c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << log_text();
  // With no command to cancel the bar ends in Finish; Cancelled appears only when a run was really
  // stopped.
  ASSERT_TRUE(run_until([this] { return g_strcmp0(bar_text(), "Finish") == 0; }));
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(home.progress_bar)), 1.0);
}

TEST_F(RunnerWindow, PercentageLinesMoveTheBarAndStayOutOfTheLog) {
  run_to_end(words({RUNNER_FAKE_TOOL, "percent"}), 1, true);
  std::string log = log_text();
  EXPECT_EQ(log.find("%]"), std::string::npos) << log;
  // The "[ERROR]" line also begins with a bracket but is no percentage, so it must stay. With the
  // percentages taken out, these three lines stand next to each other.
  EXPECT_NE(log.find("args: percent\n[ERROR] flash locked\nread done\n"), std::string::npos)
      << log;
  std::vector<std::string> shown;
  for (const std::string &t : bar_texts_) {
    // Keeps only texts with a percent sign, which leaves out Running... and Finish, and folds
    // repeated notifications of the same text into one.
    if (t.find('%') != std::string::npos && (shown.empty() || shown.back() != t)) {
      shown.push_back(t);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"10%", "55%", "100%"}));
  EXPECT_STREQ(bar_text(), "Finish");
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(home.progress_bar)), 1.0);
  // The expectation ends with its command, so the next one does not lose bracketed lines.
  EXPECT_EQ(home.progress_expected, 0);
}

TEST_F(RunnerWindow, WithoutPercentagesEverythingReachesTheLog) {
  // The same output as in the test above, but with progress not expected: the percentages are now
  // ordinary text.
  run_to_end(words({RUNNER_FAKE_TOOL, "percent"}), 0);
  EXPECT_TRUE(log_has("[ 10%] reading\n[ 55%]\n[ERROR] flash locked\n[100%]\nread done\n"));
}

TEST_F(RunnerWindow, LongLineReadsAsOneLine) {
  run_to_end(words({RUNNER_FAKE_TOOL, "long"}));
  // The 255 and 45 characters must form one line of 300, with no line end or stamp put in where
  // the pieces meet.
  EXPECT_TRUE(log_has("args: long\n" + std::string(255, 'a') + std::string(45, 'b') + "\n"));
}

TEST_F(RunnerWindow, OutputAfterTheExitIsNotLost) {
  // The tool exits right after one write that fills most of the pipe, so
  // its exit is seen while nearly all of its output is still unread.
  run_to_end(words({RUNNER_FAKE_TOOL, "burst", "5000"}));
  std::string log = log_text();
  // 5000 lines of 12 bytes make 60000, just under the 65536 a Linux pipe holds by default. The
  // argument line does not contain "line ", so it does not disturb the count.
  EXPECT_EQ(count_of(log, "line "), 5000u);
  EXPECT_NE(log.find("line 004999\n"), std::string::npos);
  EXPECT_EQ(log.find("Command ended"), std::string::npos);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find(" exited normally"), std::string::npos);
}

TEST_F(RunnerWindow, FloodKeepsOnlyTheNewestLinesInOrder) {
  // 250000 lines of 12 characters: more than the log keeps.
  const long total = 250000;
  run_to_end(words({RUNNER_FAKE_TOOL, "lines", std::to_string(total).c_str()}));
  std::string log = log_text();
  EXPECT_LE(g_utf8_strlen(log.c_str(), -1), LOG_SCROLLBACK_CHARS);
  // Moving the cut on to a line start can drop up to one line of 12 characters beyond the amount
  // to keep.
  EXPECT_GE(log.size(), size_t(LOG_SCROLLBACK_KEEP) - 12);
  ASSERT_EQ(log.compare(0, 5, "line "), 0) << "trimmed at a line start";
  long first = atol(log.c_str() + 5);
  size_t kept = count_of(log, "line ");
  EXPECT_EQ(first + long(kept), total) << "no line lost or repeated after the first kept";
  EXPECT_NE(log.find("line 249999\n"), std::string::npos);
}

// A view that another window prints into, trimmed by the same rule as the
// main log: whatever the text after the cut point holds, the newest text
// stays, and the cut goes to a line start only where that keeps it.
TEST_F(RunnerWindow, TrimKeepsTheNewestTextWhateverItsLineEnds) {
  const size_t over = LOG_SCROLLBACK_CHARS + 100000;
  std::string lines;
  // Counting from 1000000 keeps the numbers at seven digits, so the lines are equally long at 13
  // bytes.
  for (long i = 0; lines.size() < over; ++i) lines += "line " + std::to_string(1000000 + i) + "\n";
  struct Case {
    const char *what;
    std::string text;
    // Only the short lines offer a line end close after the cut. In the other cases seeking one
    // would throw away nearly everything, or find none.
    bool at_line_start;
  } cases[] = {
      {"no line end after the cut", "header\n" + std::string(over, 'x'), false},
      {"a line end only near the end", std::string(over, 'a') + "\nlast\n", false},
      {"short lines", lines, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GtkWidget *view = gtk_text_view_new();
    // A new widget has a floating reference. Sinking it makes the test the owner of this view,
    // which sits in no container, until the unref at the end of the pass.
    g_object_ref_sink(view);
    text_view_print(view, c.text.c_str());
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar *kept_text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string kept(kept_text);
    g_free(kept_text);
    // The texts are plain ASCII, so sizes in bytes can be held against limits in characters.
    EXPECT_GE(kept.size(), size_t(LOG_SCROLLBACK_KEEP));
    EXPECT_LE(kept.size(), size_t(LOG_SCROLLBACK_CHARS));
    // Compares with the end of the printed text at the same length, so the kept part must be an
    // unbroken suffix of it.
    EXPECT_EQ(c.text.compare(c.text.size() - kept.size(), kept.size(), kept), 0)
        << "the newest text is kept whole";
    if (c.at_line_start) {
      EXPECT_EQ(kept.compare(0, 5, "line "), 0);
    }
    g_object_unref(view);
  }
}

TEST_F(RunnerWindow, OutputWithoutLineEndsIsBrokenIntoBoundedLines) {
  // Three full lines and a remainder, so the log has to break the output more than once.
  const long dots = 3 * LOG_LINE_CAP + 123;
  run_to_end(words({RUNNER_FAKE_TOOL, "dots", std::to_string(dots).c_str()}));
  std::string log = log_text();
  size_t output = log.find("args: dots|");
  ASSERT_NE(output, std::string::npos);
  // Neither the stamp nor the argument line has a full stop in it, so the count covers the tool's
  // output alone.
  EXPECT_EQ(count_of(log, "."), size_t(dots)) << "every character is kept";
  EXPECT_LE(longest_line(log), size_t(LOG_LINE_CAP));

  // More than the log keeps, without a single line end: the newest output stays.
  gtk_button_clicked(GTK_BUTTON(gtk_builder_get_object(builder_, "clear_btn")));
  run_to_end(words({RUNNER_FAKE_TOOL, "dots", std::to_string(LOG_SCROLLBACK_CHARS + 200000).c_str()}));
  log = log_text();
  // The line ends put in by the log use up part of what is kept, about one character per
  // LOG_LINE_CAP. With made-up limits of 1000 kept and lines of 100, at least 990 dots must
  // remain.
  EXPECT_GE(count_of(log, "."), size_t(LOG_SCROLLBACK_KEEP) - size_t(LOG_SCROLLBACK_KEEP) / LOG_LINE_CAP);
  EXPECT_LE(g_utf8_strlen(log.c_str(), -1), LOG_SCROLLBACK_CHARS);
  EXPECT_LE(longest_line(log), size_t(LOG_LINE_CAP));
  // The tool ended without a line end, and a successful end adds no note after the output.
  EXPECT_EQ(log.back(), '.');
}

// In the real window, lines that wrap are taller than the text view guesses
// before it lays them out; the log still ends with its last line in view.
TEST_F(RunnerWindow, LogEndsAtItsLastLineInTheRealWindow) {
  // From here home.builder and the log view belong to the window from the real interface file,
  // while the fixture's own window stays alive beside it.
  GtkBuilder *real = gtk_builder_new_from_file(ZON_TEST_GLADE);
  home.builder = real;
  log_window_init(real);
  GtkWidget *window = GTK_WIDGET(gtk_builder_get_object(real, "mainwindow"));
  gtk_widget_show_all(window);
  run_to_end(words({RUNNER_FAKE_TOOL, "dots", "3000"}));
  text_view_print_time(home.log_view, "last line\n");
  GtkAdjustment *scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(home.log_view));
  // With an upper bound of 1000 and a page of 200, a value of 792 is enough: 992 reaches 1000 less
  // the margin of 8.
  auto at_end = [scroll] {
    return gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
           gtk_adjustment_get_upper(scroll) - 8;  // the view's bottom margin
  };
  // The view needs time to lay out the wrapped lines. Checked at once, the position could pass on
  // the guessed heights and be wrong after the layout.
  run_for(1000);
  EXPECT_TRUE(run_until(at_end)) << gtk_adjustment_get_value(scroll) << " + "
                                 << gtk_adjustment_get_page_size(scroll) << " of "
                                 << gtk_adjustment_get_upper(scroll);
  gtk_widget_destroy(window);
  g_object_unref(real);
  // The real window is gone, so home is pointed back at the fixture's builder and log view before
  // TearDown runs.
  home.builder = builder_;
  home.log_view = GTK_WIDGET(gtk_builder_get_object(builder_, "log_window"));
}

TEST_F(RunnerWindow, CharacterSplitBetweenTwoReadsArrivesWhole) {
  run_to_end(words({RUNNER_FAKE_TOOL, "split_char"}));
  // The two bytes of one character in UTF-8. 128 of them make 256 bytes, and a half converted on
  // its own would show up as the replacement character checked for below.
  std::string e_acute = "\xc3\xa9";
  std::string line;
  for (int i = 0; i < 128; ++i) line += e_acute;
  std::string log = log_text();
  EXPECT_NE(log.find(line + " end\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\xef\xbf\xbd"), std::string::npos) << "no replacement character";
}

// A helper the tool leaves behind may still print for a moment after the
// tool's exit; that output is shown.
TEST_F(RunnerWindow, OutputAHelperPrintsRightAfterTheExitIsShown) {
  gchar *release = temp_path("runner_linger_release");
  ASSERT_EQ(home_cmd_process(words({RUNNER_FAKE_TOOL, "linger", release}), 1), CMD_RUN_STARTED);
  // Holding the release back gives the tool time to exit first, so the tail comes after the exit.
  // The pause has to stay shorter than the grace that a run allows for late output.
  run_for(200);
  touch(release);
  ASSERT_TRUE(run_until([] { return all_quiet(); }));
  std::string tail;
  for (int i = 0; i < 10; ++i) tail += "tail " + std::to_string(i) + "\n";
  // Searching for the ten lines as one string checks their order as well as their presence.
  EXPECT_NE(log_text().find(tail), std::string::npos) << log_text();
  g_remove(release);
  g_free(release);
}

// A helper that keeps the output open for good ends the command a short
// grace after the tool's exit; the next command runs and is shown.
TEST_F(RunnerWindow, AHelperHoldingTheOutputDoesNotHoldTheWindow) {
  ASSERT_EQ(home_cmd_process(words({RUNNER_FAKE_TOOL, "orphan"}), 1), CMD_RUN_STARTED);
  // The limit is set relative to the grace, so a longer grace does not make this test fail.
  ASSERT_TRUE(run_until([] { return all_quiet(); }, TOOL_RUN_OUTPUT_GRACE_MS + 10000));
  run_for(250);
  EXPECT_STREQ(bar_text(), "Finish");
  run_to_end(words({RUNNER_FAKE_TOOL, "lines", "3"}));
  EXPECT_TRUE(log_has("args: lines|3\nline 000000\nline 000001\nline 000002\n")) << log_text();
}

// The chip of a device chosen meanwhile applies its sensitivity table, which
// must not undo the lock of a running command.
TEST_F(RunnerWindow, ChoosingAnotherDeviceWhileACommandRunsKeepsTheControlsLocked) {
  // Two devices with different chips, so that choosing the second one really changes the chip. The
  // list is replaced only inside the test body, which cancels its command before it ends.
  TestDevices devices({0, 5});
  chip_combo_init(builder_);
  ASSERT_EQ(home_cmd_process(words({RUNNER_FAKE_TOOL, "hang"}), 1), CMD_RUN_STARTED);
  ASSERT_TRUE(run_until([this] { return !sensitive("control_grid"); }));
  // Index 1 counts from zero and picks the second device, whose chip index 5 then appears in the
  // combo box.
  radiomenuitem_active(nullptr, GINT_TO_POINTER(1));
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(home.chip_combo)), 5);
  // Changing the chip directly is a second way to the sensitivity table and must respect the lock
  // too.
  gtk_combo_box_set_active(GTK_COMBO_BOX(home.chip_combo), 3);
  // An unlock made later from the main loop would show within this time.
  run_for(300);
  EXPECT_FALSE(sensitive("control_grid"));
  EXPECT_FALSE(sensitive("input_line_entry"));

  cancel_current_command();
  ASSERT_TRUE(run_until([this] { return sensitive("control_grid"); }));
  EXPECT_TRUE(sensitive("input_line_entry"));
}

TEST_F(RunnerWindow, FailedEndIsLoggedAfterTheOutput) {
  struct Case {
    const char *mode;
    const char *arg;
    const char *note;
  } cases[] = {{"exit", "3", "  Command ended: exit status 3\n"},
               {"signal", "15", "  Command ended: killed by signal 15\n"}};
  for (const Case &c : cases) {
    run_to_end(words({RUNNER_FAKE_TOOL, c.mode, c.arg}));
    std::string log = log_text();
    // Both failures share one log, so the search goes backwards to find the latest run's output
    // and note.
    size_t output = log.rfind(std::string("args: ") + c.mode + "|" + c.arg + "\n");
    size_t note = log.rfind(c.note);
    ASSERT_NE(output, std::string::npos) << log;
    ASSERT_NE(note, std::string::npos) << log;
    EXPECT_LT(output, note);
    // The stamp is 13 characters long and ends right before the note, so it must begin with a line
    // end and a bracket there.
    EXPECT_EQ(log.compare(note - 13, 2, "\n["), 0) << "time stamp before the note";
    EXPECT_STREQ(bar_text(), "Failed") << "a failure is never shown as done";
    EXPECT_TRUE(sensitive("control_grid"));
  }
  run_to_end(words({RUNNER_FAKE_TOOL, "exit", "0"}));
  EXPECT_STREQ(bar_text(), "Finish") << "the next success clears the failure";
  // Two failures and one success. The success came last and is taken off, which leaves the
  // messages that must say abnormally.
  ASSERT_EQ(g_messages.size(), 3u);
  g_messages.pop_back();
  for (const std::string &m : g_messages) EXPECT_NE(m.find(" exited abnormally"), std::string::npos);
}

TEST_F(RunnerWindow, AToolThatCannotStartLeavesTheWindowUsable) {
  file_path.PATH_TOOL = "/nonexistent/zon";
  gtk_entry_set_text(GTK_ENTRY(input_line_entry), "./zon help");
  gtk_widget_activate(input_line_entry);
  // Checked without turning the main loop, so the failure has to be reported before the activation
  // returns.
  EXPECT_TRUE(log_has("]:\nSpawning child failed: ")) << log_text();
  EXPECT_FALSE(main_command_running());
  // A lock request left over from the failed start would make the window unusable.
  EXPECT_NE(home.controls_state, CONTROLS_LOCK);
  EXPECT_EQ(home.child_pid, 0);

  file_path.PATH_TOOL = RUNNER_FAKE_TOOL;
  // The entry still holds "./zon help"; only the tool path has changed, so the same input now
  // runs.
  gtk_widget_activate(input_line_entry);
  ASSERT_TRUE(run_until([this] { return log_has("args: help\n"); }));
  // The exit handler asks for the unlock before it gives the lock back.
  ASSERT_TRUE(run_until([] { return all_quiet() && home.controls_state == CONTROLS_DONE; }));
  EXPECT_TRUE(sensitive("control_grid"));
}

TEST_F(RunnerWindow, InputLineRunsOnlyTheToolPrefix) {
  gtk_entry_set_text(GTK_ENTRY(input_line_entry), "./zon help");
  // The field follows the entry while it is edited, before the line is activated.
  EXPECT_STREQ(widget_params.input_line, "./zon help");
  gtk_widget_activate(input_line_entry);
  ASSERT_TRUE(run_until([] { return all_quiet(); }));
  EXPECT_TRUE(g_regex_match_simple("\\n\\[\\d\\d:\\d\\d:\\d\\d\\]:\\nargs: help\\n$",
                                   log_text().c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << log_text();

  // The prefix has to start the line and be followed by a space: the first text has no space after
  // it, the second has one before it.
  for (const char *refused : {"./zonhelp", " ./zon help"}) {
    gtk_entry_set_text(GTK_ENTRY(input_line_entry), refused);
    std::string before = log_text();
    gtk_widget_activate(input_line_entry);
    EXPECT_FALSE(main_command_running());
    std::string added = log_text().substr(before.size());
    // A stamp of 13 characters and the message, with nothing else printed.
    EXPECT_EQ(added.size(), 13 + strlen(" Please input correct command!\n")) << added;
    EXPECT_NE(added.find("]:\n Please input correct command!\n"), std::string::npos) << added;
  }
}

TEST_F(RunnerWindow, ClearEmptiesTheLogAndTheNextOutputStartsWithItsStamp) {
  run_to_end(words({RUNNER_FAKE_TOOL, "first"}));
  gtk_button_clicked(GTK_BUTTON(gtk_builder_get_object(builder_, "clear_btn")));
  EXPECT_EQ(log_text(), "");
  run_to_end(words({RUNNER_FAKE_TOOL, "second"}));
  // The pattern is anchored at both ends, so nothing from before the clearing may remain and the
  // new stamp must open the log.
  EXPECT_TRUE(g_regex_match_simple("^\\n\\[\\d\\d:\\d\\d:\\d\\d\\]:\\nargs: second\\n$",
                                   log_text().c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << log_text();
}

TEST_F(RunnerWindow, EntriesMirrorTheirTextInFull) {
  EXPECT_STREQ(widget_params.addr, "0x0000");
  gtk_editable_delete_text(GTK_EDITABLE(home.addr_entry), 0, -1);
  EXPECT_STREQ(widget_params.addr, "");
  gtk_entry_set_text(GTK_ENTRY(home.addr_entry), "0x20001000");
  EXPECT_STREQ(widget_params.addr, "0x20001000");
  // Longer than the field holds: the entry refuses the rest, the field never
  // overruns, and a character never ends up cut in half.
  struct Case {
    GtkWidget *entry;
    const char *field;
    size_t field_cap;
    std::string text;
    // In bytes. Seven two-byte characters after "0x" would need 16 where 15 fit, so six stay and
    // make 14. After "b0 " four three-byte characters make exactly 15, and the fifth is refused
    // whole.
    size_t kept;
  } cases[] = {
      {home.addr_entry, widget_params.addr, sizeof widget_params.addr, "0x0123456789abcdef0123", 15},
      {home.addr_entry, widget_params.addr, sizeof widget_params.addr,
       "0x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 14},
      {sws_value_global, widget_params.sws_value, sizeof widget_params.sws_value,
       "b0 \xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    gtk_entry_set_text(GTK_ENTRY(c.entry), c.text.c_str());
    // Strictly less, because the field also needs room for its closing null.
    EXPECT_LT(strlen(c.field), c.field_cap);
    EXPECT_EQ(std::string(c.field), c.text.substr(0, c.kept));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(c.entry)), c.field) << "what is shown is what is sent";
    // Typing on at the end changes nothing once the field is full.
    int end = gtk_entry_get_text_length(GTK_ENTRY(c.entry));
    // Two more bytes do not fit even in the case that stopped at 14, so the field must stay the
    // same for all three.
    gtk_editable_insert_text(GTK_EDITABLE(c.entry), "\xc3\xa9", -1, &end);
    EXPECT_EQ(std::string(c.field), c.text.substr(0, c.kept));
  }
  gtk_entry_set_text(GTK_ENTRY(sws_value_global), "b0 05 b0 05");
  EXPECT_STREQ(widget_params.sws_value, "b0 05 b0 05");
  // The start and stall entries were not touched, so they still show the texts that their setup
  // gave them.
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(home.start_entry)), "602 88");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(home.stall_entry)), "602 06");
}

TEST_F(RunnerWindow, SwsButtonSendsEachBytePairAsAWord) {
  EvkLink *saved = evk_link;
  evk_link = evklink_init();
  EvkLink *node = link_add_item(evk_link, 2, 9);
  ASSERT_NE(node, nullptr);
  // The node is filled by hand with bus 2 and device 9, the numbers that must come back after -b
  // and -d in the command.
  node->bus = 2;
  node->device = 9;
  node->state = EVK_STATE_PRESENT;
  gtk_button_clicked(GTK_BUTTON(gtk_builder_get_object(builder_, "sws_btn")));
  ASSERT_TRUE(run_until([] { return all_quiet(); }));
  // The test types no value, so the bytes come from the window's starting state. Each becomes a
  // word of its own instead of one argument with spaces.
  EXPECT_TRUE(log_has("args: QN40|sws|b0|05|b0|05|-b|2|-d|9|-p\n")) << log_text();
  // The command has ended by now, so the node can go. It is marked stale before link_del, then the
  // list head is freed and the earlier list put back.
  node->state = EVK_STATE_STALE;
  link_del(evk_link);
  free(evk_link);
  evk_link = saved;
}

}  // namespace
