// Runs of the stand-in tool through tool_run on a plain GLib main loop:
// pieces arrive in order and whole, long lines come in parts, the exit call
// comes once and last, and a killed or abandoned run still ends cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

// g_new0 zeroes one slot more than the list has, which leaves the null that ends an argv. The
// words are copies, so g_strfreev can release the whole array.
char **words(std::initializer_list<const char *> list) {
  char **argv = g_new0(char *, list.size() + 1);
  size_t i = 0;
  for (const char *word : list) argv[i++] = g_strdup(word);
  return argv;
}

// The condition is tested before the clock, so one that already holds passes without a loop turn.
// Iterations do not block, so the deadline (20000 ms becomes 20000000 microseconds) is noticed
// even when no source is ready.
bool run_until(const std::function<bool()> &done, int timeout_ms = 20000) {
  gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Filled by kRecord through the data pointer, so it has to outlive the run's callbacks. A
// wait_status of -1 means no exit call has come yet.
struct Outcome {
  std::vector<std::string> pieces;
  int exit_calls = 0;
  int wait_status = -1;
  bool output_after_exit = false;
};

const ToolRunHandlers kRecord = {
    [](ToolRun *, const char *piece, size_t len, void *data) {
      auto *out = static_cast<Outcome *>(data);
      if (out->exit_calls) out->output_after_exit = true;
      // A piece ends in a null and holds none inside, so both ways of measuring it must agree.
      EXPECT_EQ(strlen(piece), len);
      out->pieces.emplace_back(piece, len);
    },
    [](ToolRun *, int wait_status, void *data) {
      auto *out = static_cast<Outcome *>(data);
      ++out->exit_calls;
      out->wait_status = wait_status;
    },
};

// The argument array is freed right after the start, so the run may not depend on it later. EXPECT
// is used because gtest's ASSERT macros cannot return from a function with a result.
Outcome run_to_end(std::initializer_list<const char *> list) {
  Outcome out;
  char **argv = words(list);
  ToolRun *run = tool_run_start(argv, &kRecord, &out);
  g_strfreev(argv);
  EXPECT_NE(run, nullptr);
  EXPECT_TRUE(run_until([&out] { return out.exit_calls > 0; }));
  return out;
}

std::string joined(const Outcome &out) {
  std::string all;
  for (const std::string &piece : out.pieces) all += piece;
  return all;
}

TEST(ToolRun, LinesArriveWholeAndInOrderThenOneExit) {
  Outcome out = run_to_end({RUNNER_FAKE_TOOL, "burst", "5000"});
  ASSERT_EQ(out.pieces.size(), 5001u) << "the argument line and every numbered line";
  EXPECT_EQ(out.pieces[0], "args: burst|5000\n");
  EXPECT_EQ(out.pieces[1], "line 000000\n");
  EXPECT_EQ(out.pieces[5000], "line 004999\n");
  EXPECT_EQ(out.exit_calls, 1);
  EXPECT_FALSE(out.output_after_exit);
  EXPECT_TRUE(g_spawn_check_wait_status(out.wait_status, nullptr));
}

TEST(ToolRun, LongLineComesInPartsThatJoinUp) {
  Outcome out = run_to_end({RUNNER_FAKE_TOOL, "longline", "10000"});
  // One piece is the argument line, so the 10000 characters must take at least three.
  ASSERT_GE(out.pieces.size(), 4u);
  for (const std::string &piece : out.pieces) EXPECT_LT(piece.size(), size_t(TOOL_RUN_PIECE_CAP));
  EXPECT_EQ(joined(out), "args: longline|10000\n" + std::string(10000, 'x') + "\n");
}

TEST(ToolRun, ExitStatusAndSignalReachTheExitCall) {
  Outcome failed = run_to_end({RUNNER_FAKE_TOOL, "exit", "3"});
  EXPECT_TRUE(WIFEXITED(failed.wait_status));
  EXPECT_EQ(WEXITSTATUS(failed.wait_status), 3);
  Outcome killed = run_to_end({RUNNER_FAKE_TOOL, "signal", "15"});
  EXPECT_TRUE(WIFSIGNALED(killed.wait_status));
}

TEST(ToolRun, KillEndsAHangingRunWithItsOutputSoFar) {
  Outcome out;
  char **argv = words({RUNNER_FAKE_TOOL, "hang"});
  ToolRun *run = tool_run_start(argv, &kRecord, &out);
  g_strfreev(argv);
  ASSERT_NE(run, nullptr);
  // Killing before the first piece arrives could leave nothing to compare below.
  ASSERT_TRUE(run_until([&out] { return !out.pieces.empty(); }));
  tool_run_kill(run);
  ASSERT_TRUE(run_until([&out] { return out.exit_calls > 0; }));
  EXPECT_EQ(out.pieces, std::vector<std::string>{"args: hang\n"});
  EXPECT_TRUE(WIFSIGNALED(out.wait_status));
  EXPECT_EQ(WTERMSIG(out.wait_status), SIGKILL);
}

TEST(ToolRun, DetachedRunCallsNothingAndStillEnds) {
  Outcome out;
  // mkstemp writes the unique name into this array, so it must be writable. The file is removed
  // again, so its later existence proves that the tool got to its end.
  char marker[] = "/tmp/zon-tool-run-XXXXXX";
  int fd = mkstemp(marker);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(marker);
  // The tool writes a lot and then leaves a mark: it only gets there when
  // someone keeps reading its pipe after the owner has gone.
  char **argv = words({RUNNER_FAKE_TOOL, "lines_then_touch", "200000", marker});
  ToolRun *run = tool_run_start(argv, &kRecord, &out);
  g_strfreev(argv);
  ASSERT_NE(run, nullptr);
  tool_run_detach(run);
  ASSERT_TRUE(run_until([&marker] { return g_file_test(marker, G_FILE_TEST_EXISTS); }));
  // These extra turns give a callback that was wrongly left connected the chance to fire before
  // the checks.
  for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(out.pieces.empty());
  EXPECT_EQ(out.exit_calls, 0);
  unlink(marker);
}

TEST(ToolRun, AProcessLeftBehindHoldingThePipeDoesNotHoldTheRun) {
  Outcome out = run_to_end({RUNNER_FAKE_TOOL, "orphan"});
  EXPECT_EQ(joined(out), "args: orphan\n");
  // True only for a normal exit with status 0, so the run reports the tool's own end and not a
  // kill.
  EXPECT_TRUE(g_spawn_check_wait_status(out.wait_status, nullptr));
}

TEST(ToolRun, ToolThatCannotStartGivesNoRun) {
  Outcome out;
  char **argv = words({"/nonexistent/zon", "help"});
  EXPECT_EQ(tool_run_start(argv, &kRecord, &out), nullptr);
  // The caller still owns the words when the start fails.
  g_strfreev(argv);
  EXPECT_EQ(out.exit_calls, 0);
}

}  // namespace
