// The window against a tool that misbehaves: one table, one row per fault.
// Each row is played through the window's widgets as a user would (a command
// typed into the input line and Enter, Cancel clicked), then the test reads
// what the user sees: the log must show the tool's output up to the fault
// (nothing lost) and a message naming the fault, the bar its end, the device
// lock must be free and the controls usable. After the fault the window
// must still answer: a click on Clear empties the log within a second, and
// once the user has mended what was broken (installed the tool, made it
// executable) the next command runs. The tool is runner_fake_tool copied to
// a scratch directory as "zon", so that it can be removed, made
// unexecutable or replaced under the window. Needs a display (label "gui").
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_state.h"
#include "fault_window_support.h"
#include "output_log.h"
#include "main_command.h"
#include "run/evk_claims.h"

#if defined(__SANITIZE_THREAD__)
// GLib and GTK are not built with ThreadSanitizer; see runner_window_test.cpp.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {


const long kMebibyte = 1 << 20;

// How the tool stands when the user types the command.
enum ToolState {
  TOOL_INSTALLED,        // an executable "zon"
  TOOL_MISSING,          // no "zon" at all
  TOOL_NOT_EXECUTABLE,   // "zon" without execute permission
  TOOL_REPLACED,         // replaced by another program while the command runs
};

struct FaultRow {
  const char *name;
  ToolState tool;
  const char *typed;              // the command typed into the input line
  const char *cancel_after;       // Cancel is clicked once the log shows this
  std::vector<std::string> shown; // what the log shows, in this order
  const char *bar;                // the bar's last text; nullptr: no command ran
  std::function<void(const std::string &log)> also;  // further checks of the log
  const char *next_output;        // what the next command prints once mended
};

// gtest names a row by its name, not by its bytes.
void PrintTo(const FaultRow &row, std::ostream *out) { *out << row.name; }

size_t longest_line(const std::string &text) {
  size_t longest = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

const FaultRow kRows[] = {
    {"ToolCrashes", TOOL_INSTALLED, "./zon crash", nullptr,
     {"args: crash\n", "before the crash\nhalf a line", "]:\n  Command ended: killed by signal 11\n"},
     "Failed", nullptr, "args: echo\n"},
    {"ToolExitsNonZeroWithoutOutput", TOOL_INSTALLED, "./zon silent 3", nullptr,
     {"]:\n  Command ended: exit status 3\n"}, "Failed",
     [](const std::string &log) {
       EXPECT_EQ(log.find("args:"), std::string::npos) << "the tool printed nothing";
     },
     "args: echo\n"},
    {"ToolHangsAndCancelEndsIt", TOOL_INSTALLED, "./zon hang", "args: hang\n",
     {"args: hang\n", "]:\n  Command terminated!\n"}, "Cancelled", nullptr, "args: echo\n"},
    {"ToolPrintsAOneMebibyteLine", TOOL_INSTALLED, "./zon longline 1048576", nullptr,
     {"args: longline|1048576\n"}, "Finish",
     [](const std::string &log) {
       EXPECT_EQ(std::count(log.begin(), log.end(), 'x'), kMebibyte) << "every byte is kept";
       EXPECT_LE(longest_line(log), size_t(LOG_LINE_CAP)) << "broken into lines the view can lay out";
     },
     "args: echo\n"},
    {"ToolPrintsInvalidUtf8", TOOL_INSTALLED, "./zon badutf8", nullptr,
     {"args: badutf8\nlone ", " bytes\ncut ", " euro\nlatin1 caf", " ok\nafter\n"}, "Finish",
     [](const std::string &log) {
       EXPECT_TRUE(g_utf8_validate(log.c_str(), -1, nullptr));
       EXPECT_EQ(log.find("\xe2\x82 "), std::string::npos);
     },
     "args: echo\n"},
    {"ToolIsMissing", TOOL_MISSING, "./zon help", nullptr,
     {"]:\nSpawning child failed: Failed to execute child process \xe2\x80\x9c",
      "/zon\xe2\x80\x9d (No such file or directory)\n"},
     nullptr, nullptr, "args: echo\n"},
    {"ToolIsNotExecutable", TOOL_NOT_EXECUTABLE, "./zon help", nullptr,
     {"]:\nSpawning child failed: Failed to execute child process \xe2\x80\x9c",
      "/zon\xe2\x80\x9d (Permission denied)\n"},
     nullptr, nullptr, "args: echo\n"},
    {"ToolIsReplacedWhileItRuns", TOOL_REPLACED, "./zon hang", "args: hang\n",
     {"args: hang\n", "]:\n  Command terminated!\n"}, "Cancelled", nullptr,
     "replaced tool: echo\n"},
};

void write_file(const std::string &path, const std::string &text, int mode) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), nullptr));
  ASSERT_EQ(g_chmod(path.c_str(), mode), 0);
}

void install_tool(const std::string &path) {
  gchar *bytes = nullptr;
  gsize size = 0;
  ASSERT_TRUE(g_file_get_contents(RUNNER_FAKE_TOOL, &bytes, &size, nullptr));
  write_file(path, std::string(bytes, size), 0755);
  g_free(bytes);
}

class FaultWindow : public ::testing::TestWithParam<FaultRow> {
 protected:
  static void SetUpTestSuite() {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    app_state_init();
  }

  void SetUp() override {
    app_state_init();
    char pattern[] = "/tmp/zon_fault_test.XXXXXX";
    ASSERT_NE(g_mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tool_ = dir_ + "/zon";
    file_path.PATH_TOOL = tool_;
    window_.open();
  }

  void TearDown() override {
    EXPECT_TRUE(run_until([] { return !main_command_running() && !output_log_busy(); }))
        << "a command was left running";
    window_.close();
    app_state_init();
    g_remove(tool_.c_str());
    g_rmdir(dir_.c_str());
  }

  // The command (if one started) has ended and the window has shown it.
  bool settled() {
    return !main_command_running() && !output_log_busy() && evk_claims_held() == 0 &&
           home.child_pid == 0 &&
           (home.progress_state == PROGRESS_END_SHOWN || home.progress_state == PROGRESS_IDLE);
  }

  std::string dir_, tool_;
  faulttest::MainLogWindow window_;
};

TEST_P(FaultWindow, UserSeesTheFaultLosesNothingAndTheWindowAnswers) {
  const FaultRow &row = GetParam();
  if (row.tool != TOOL_MISSING) install_tool(tool_);
  if (row.tool == TOOL_NOT_EXECUTABLE) {
    ASSERT_EQ(g_chmod(tool_.c_str(), 0644), 0);
  }

  window_.type_command(row.typed);
  if (row.cancel_after != nullptr) {
    ASSERT_TRUE(run_until([&] { return window_.log_has(row.cancel_after); })) << window_.log_text();
    if (row.tool == TOOL_REPLACED) {
      // A new version goes in the way an installer puts it: written beside
      // the old one and renamed over it, while the old one still runs.
      write_file(tool_ + ".new", "#!/bin/sh\necho \"replaced tool: $*\"\n", 0755);
      ASSERT_EQ(g_rename((tool_ + ".new").c_str(), tool_.c_str()), 0);
    }
    gtk_button_clicked(GTK_BUTTON(window_.widget("cancel_btn")));
  }
  ASSERT_TRUE(run_until([this] { return settled(); })) << window_.log_text();
  if (row.bar != nullptr) {
    ASSERT_TRUE(run_until([&] { return window_.bar_text() == row.bar; }, 5000))
        << "bar shows '" << window_.bar_text() << "'";
  }

  const std::string log = window_.log_text();
  size_t at = 0;
  for (const std::string &part : row.shown) {
    size_t found = log.find(part, at);
    ASSERT_NE(found, std::string::npos) << "'" << part << "' missing or out of order in:\n"
                                        << log.substr(0, 2000);
    at = found + part.size();
  }
  if (row.also) row.also(log);
  EXPECT_TRUE(gtk_widget_get_sensitive(window_.widget("control_grid")));
  EXPECT_TRUE(gtk_widget_get_sensitive(window_.widget("input_line_entry")));

  long answer_ms = window_.clear_answer_ms();
  EXPECT_GE(answer_ms, 0) << "Clear did not empty the log";
  EXPECT_LE(answer_ms, 1000) << "Clear took " << answer_ms << " ms";

  // The user mends the installation; the next command runs without a restart.
  if (row.tool == TOOL_MISSING) install_tool(tool_);
  if (row.tool == TOOL_NOT_EXECUTABLE) {
    ASSERT_EQ(g_chmod(tool_.c_str(), 0755), 0);
  }
  window_.type_command("./zon echo");
  EXPECT_TRUE(run_until([&] { return window_.log_has(row.next_output); })) << window_.log_text();
  ASSERT_TRUE(run_until([this] { return settled(); }));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultWindow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
