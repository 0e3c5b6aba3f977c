// The run path on a plain GLib main loop, with the stand-in tool: how a
// child starts and what it inherits, pieces in order with one end last, the
// end of a run whose helper keeps the output open, Cancel of a whole process
// group, the silence limit that any output resets, and the claims that keep
// two runs off one EVK.
#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"
#include "run/child_process.h"
#include "run/evk_claims.h"
#include "run/tool_run.h"

namespace {

// Drives the default GLib context from the calling thread until done() holds, so run handlers fire
// inside this call. done() is tested before the deadline, so a condition that already holds
// returns true without turning the loop. After a timeout it returns false, leaving the caller to
// assert.
bool run_until(const std::function<bool()> &done, int timeout_ms = 20000) {
  gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    // Must not block: with no source ready, a blocking turn would keep the deadline from being
    // checked.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// What the handlers saw of one run. Its address is the handlers' data pointer, so it has to
// outlive the run. starts[i] belongs to pieces[i], and end means something only once ends is above
// 0.
struct Outcome {
  std::vector<std::string> pieces;
  std::vector<bool> starts;
  int waits = 0;
  std::string waited_for;
  int started = 0;
  int ends = 0;
  RunEnd end;
  bool output_after_end = false;
};

// Filled by position: output, waiting, started, ended. Each handler casts data back to the Outcome
// given to tool_run_start, so no other type may be passed with this table.
const ToolRunHandlers kRecord = {
    [](ToolRun *, const char *piece, size_t len, bool starts_line, void *data) {
      auto *out = static_cast<Outcome *>(data);
      if (out->ends) out->output_after_end = true;
      // Holds the piece to being NUL-terminated at len, with no NUL inside it.
      EXPECT_EQ(strlen(piece), len);
      out->pieces.emplace_back(piece, len);
      out->starts.push_back(starts_line);
    },
    [](ToolRun *, const ClaimHolder &holder, void *data) {
      auto *out = static_cast<Outcome *>(data);
      ++out->waits;
      out->waited_for = holder.owner;
    },
    [](ToolRun *, void *data) { ++static_cast<Outcome *>(data)->started; },
    [](ToolRun *, const RunEnd &end, void *data) {
      auto *out = static_cast<Outcome *>(data);
      ++out->ends;
      out->end = end;
    },
};

// Tests that don't name a target all share (1, 5), so two such runs alive together compete for the
// same claim. Everything else in the setup keeps its default unless the test changes it.
ToolRunSetup spec_of(std::vector<std::string> argv, ClaimTarget target = ClaimTarget::one(1, 5)) {
  ToolRunSetup setup;
  setup.argv = std::move(argv);
  setup.target = target;
  return setup;
}

// For runs that must be accepted, whether they begin now or wait for a claim. A refusal fails the
// test with its own text, while tests that expect one call tool_run_start directly.
ToolRun *start(const ToolRunSetup &setup, Outcome *out) {
  RunEnd refused;
  ToolRun *run = tool_run_start(setup, kRecord, out, &refused);
  EXPECT_NE(run, nullptr) << run_end_text(refused);
  return run;
}

Outcome run_to_end(std::vector<std::string> argv) {
  Outcome out;
  start(spec_of(std::move(argv)), &out);
  EXPECT_TRUE(run_until([&out] { return out.ends > 0; }));
  return out;
}

// Drops the piece boundaries, so a check on the text doesn't depend on how the output was cut up.
std::string joined(const Outcome &out) {
  std::string all;
  for (const std::string &piece : out.pieces) all += piece;
  return all;
}

// The process id keeps test processes running side by side off each other's files. Only the name
// is made here, not the file.
std::string temp_path(const char *name) {
  return std::string(g_get_tmp_dir()) + "/zon-run-" + std::to_string(getpid()) + "-" + name;
}

// Signal 0 delivers nothing and only checks that the process exists; a zombie still counts as
// alive.
bool process_alive(pid_t pid) { return kill(pid, 0) == 0; }

// Gives 0 when the file is missing, empty or not a number, so a caller can poll for a value above
// 0.
pid_t read_pid(const std::string &path) {
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  return pid;
}

// The count includes the descriptor opendir itself uses. It is there in each call, so a before and
// after comparison still balances.
int open_descriptors() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  while (dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

class RunPath : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs have to finish before claims are counted, since a live run may still rightly hold one.
    EXPECT_TRUE(run_until([] { return tool_run_live_count() == 0; }));
    EXPECT_EQ(evk_claims_held(), 0u) << "every claim is given back";
  }
};

TEST_F(RunPath, ChildGetsNullInputThePipeNoOtherDescriptorAndItsOwnGroup) {
  const int stray = 57;
  // dup2 clears close-on-exec on the new descriptor, so exec alone would not keep it from the
  // child. The number 57 is repeated in the shell script below.
  ASSERT_EQ(dup2(STDERR_FILENO, stray), stray);  // no close-on-exec
  std::string out;
  int status = testsupport::run_process(
      {"/bin/sh", "-c",
       "if read line; then echo input; else echo no-input; fi; "
       "if [ -e /proc/self/fd/57 ]; then echo inherited; else echo closed; fi; "
       "read -r _ _ _ _ group _ < /proc/$$/stat; [ \"$group\" = \"$$\" ] && echo group-leader"},
      &out);
  close(stray);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(out, "no-input\nclosed\ngroup-leader\n");
}

TEST_F(RunPath, AToolThatCannotStartIsRefusedAndLeavesNothingOpen) {
  int before = open_descriptors();
  Outcome out;
  RunEnd refused;
  EXPECT_EQ(tool_run_start(spec_of({"/nonexistent/zon", "help"}), kRecord, &out, &refused),
            nullptr);
  EXPECT_EQ(refused.kind, RunEndKind::kNotStarted);
  EXPECT_EQ(run_end_text(refused), "tool did not start: No such file or directory");
  EXPECT_EQ(out.started + out.ends, 0) << "no handler for a run that never was";
  // A failed start must also close whatever it opened for the child's output.
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(RunPath, PiecesArriveWholeAndInOrderThenOneEndWithTheTail) {
  Outcome out = run_to_end({RUNNER_FAKE_TOOL, "burst", "5000"});
  // 5000 numbered lines plus the argument line. Numbering starts at 0, so the last, 004999, sits
  // at index 5000.
  ASSERT_EQ(out.pieces.size(), 5001u) << "the argument line and every numbered line";
  EXPECT_EQ(out.pieces[0], "args: burst|5000\n");
  EXPECT_EQ(out.pieces[5000], "line 004999\n");
  EXPECT_EQ(out.ends, 1);
  EXPECT_EQ(out.started, 1);
  EXPECT_FALSE(out.output_after_end);
  EXPECT_TRUE(out.end.succeeded());
  // The tail keeps just the last kRunTailLines lines, without the line end that the pieces keep.
  ASSERT_EQ(out.end.tail.size(), kRunTailLines);
  EXPECT_EQ(out.end.tail.back(), "line 004999");
  EXPECT_GT(out.end.ended_us, 0);
  EXPECT_LE(out.end.started_us, out.end.ended_us);
}

TEST_F(RunPath, ALongLineComesInPartsThatJoinUp) {
  Outcome out = run_to_end({RUNNER_FAKE_TOOL, "longline", "10000"});
  // One piece is the argument line, so at least three must come from the long line. Pieces 0 and 1
  // begin lines; from index 2 on they continue one.
  ASSERT_GE(out.pieces.size(), 4u);
  for (size_t i = 0; i < out.pieces.size(); ++i) {
    EXPECT_LE(out.pieces[i].size(), size_t(TOOL_RUN_PIECE_CAP));
    EXPECT_EQ(out.starts[i], i < 2) << "only the first part of the long line starts it";
  }
  EXPECT_EQ(joined(out), "args: longline|10000\n" + std::string(10000, 'x') + "\n");
}

TEST_F(RunPath, EachEndHasItsOwnText) {
  struct Case {
    std::vector<std::string> argv;
    RunEndKind kind;
    const char *text;
  } cases[] = {
      {{RUNNER_FAKE_TOOL, "exit", "0"}, RunEndKind::kExited, "exit status 0"},
      {{RUNNER_FAKE_TOOL, "exit", "3"}, RunEndKind::kExited, "exit status 3"},
      {{RUNNER_FAKE_TOOL, "signal", "15"}, RunEndKind::kSignaled, "killed by signal 15"},
  };
  // Kind and text are both compared because statuses 0 and 3 share kExited and differ only in the
  // text.
  for (const Case &c : cases) {
    Outcome out = run_to_end(c.argv);
    EXPECT_EQ(out.end.kind, c.kind) << c.text;
    EXPECT_EQ(run_end_text(out.end), c.text);
  }
}

TEST_F(RunPath, AHelperHoldingTheOutputEndsTheRunAfterTheGraceAndGoesWithIt) {
  gint64 began = g_get_monotonic_time();
  // "orphan" leaves a sleeping child holding the pipe and exits at once.
  Outcome out = run_to_end({RUNNER_FAKE_TOOL, "orphan"});
  gint64 took_ms = (g_get_monotonic_time() - began) / 1000;
  EXPECT_TRUE(out.end.succeeded()) << run_end_text(out.end);
  EXPECT_EQ(joined(out), "args: orphan\n");
  // Shows that the grace was really waited for, with 100 ms of slack. run_to_end gives up after 20
  // s, before the helper's 30 s sleep is over, so the end can't come from the helper closing the
  // pipe by itself.
  EXPECT_GE(took_ms, TOOL_RUN_OUTPUT_GRACE_MS - 100);
  EXPECT_LT(took_ms, TOOL_RUN_OUTPUT_GRACE_MS + 5000);
}

TEST_F(RunPath, CancelStopsTheWholeGroupAndEndsAtOnceDespiteAHelper) {
  std::string pid_file = temp_path("helper");
  // A leftover file would make read_pid return an old process id before the new helper exists.
  unlink(pid_file.c_str());
  Outcome out;
  ToolRun *run = start(spec_of({RUNNER_FAKE_TOOL, "helper_hang", pid_file}), &out);
  // The tool writes this file after its fork, so a positive id means the helper was started before
  // the cancel.
  ASSERT_TRUE(run_until([&] { return read_pid(pid_file) > 0; }));
  pid_t helper = read_pid(pid_file);
  ASSERT_TRUE(process_alive(helper));
  gint64 cancelled = g_get_monotonic_time();
  tool_run_cancel(run);
  EXPECT_EQ(out.ends, 0) << "the end never comes from inside the cancel";
  ASSERT_TRUE(run_until([&out] { return out.ends > 0; }));
  gint64 took_ms = (g_get_monotonic_time() - cancelled) / 1000;
  RecordProperty("cancel_to_end_ms", static_cast<int>(took_ms));
  EXPECT_LT(took_ms, TOOL_RUN_OUTPUT_GRACE_MS) << "no grace is waited for a cancelled run";
  EXPECT_EQ(out.end.kind, RunEndKind::kCancelled);
  EXPECT_EQ(run_end_text(out.end), "cancelled");
  // The helper was in the run's group: it is gone too (a zombie of init at
  // worst, so kill(0) may still see it for a moment).
  EXPECT_TRUE(run_until([helper] {
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string pid, name, state;
    // An unreadable stat file means the process is gone. Otherwise the third field is the state,
    // as in "4242 (tool) Z".
    return !(stat >> pid >> name >> state) || state == "Z";
  }));
  unlink(pid_file.c_str());
}

TEST_F(RunPath, TheSilenceLimitCountsFromTheLastOutput) {
  // Twelve ticks 100 ms apart keep each gap well under 500 ms, though a limit counted from the
  // start would fire around the fifth tick. The hanging tool prints its argument line and then
  // nothing, so its 300 ms run out.
  ToolRunSetup ticking = spec_of({RUNNER_FAKE_TOOL, "ticks", "12", "100"});
  ticking.silence_limit_ms = 500;
  Outcome busy;
  start(ticking, &busy);
  ASSERT_TRUE(run_until([&busy] { return busy.ends > 0; }));
  EXPECT_TRUE(busy.end.succeeded()) << "1.2 s of output outlasts a 0.5 s silence limit";

  ToolRunSetup silent = spec_of({RUNNER_FAKE_TOOL, "hang"});
  silent.silence_limit_ms = 300;
  Outcome quiet;
  start(silent, &quiet);
  ASSERT_TRUE(run_until([&quiet] { return quiet.ends > 0; }));
  EXPECT_EQ(quiet.end.kind, RunEndKind::kSilent);
  EXPECT_EQ(run_end_text(quiet.end), "no output for 0.3 s");
}

TEST_F(RunPath, ASecondRunOnTheSameEvkIsRefusedOrWaitsButNeverRunsBeside) {
  Outcome first;
  ToolRunSetup hang = spec_of({RUNNER_FAKE_TOOL, "hang"});
  // This name comes back in the refusal text and in what the waiting run is told.
  hang.owner = "the main window";
  ToolRun *running = start(hang, &first);

  Outcome refused_out;
  RunEnd refused;
  EXPECT_EQ(tool_run_start(spec_of({RUNNER_FAKE_TOOL, "exit", "0"}), kRecord, &refused_out,
                           &refused),
            nullptr);
  EXPECT_EQ(refused.kind, RunEndKind::kDeviceBusy);
  EXPECT_EQ(run_end_text(refused), "EVK in use by the main window");

  // A different second number makes a different target, so this run needn't wait for the hanging
  // one.
  ToolRunSetup other = spec_of({RUNNER_FAKE_TOOL, "exit", "0"}, ClaimTarget::one(1, 6));
  Outcome parallel = {};
  start(other, &parallel);
  EXPECT_TRUE(run_until([&parallel] { return parallel.ends > 0; })) << "another EVK runs beside";

  ToolRunSetup waiting = spec_of({RUNNER_FAKE_TOOL, "exit", "0"});
  waiting.busy = BusyRule::kWait;
  Outcome second;
  start(waiting, &second);
  // Checked before the loop turns again: the waiting handler has already been called when the
  // start returns.
  EXPECT_EQ(second.waits, 1);
  EXPECT_EQ(second.waited_for, "the main window");
  // Gives a wrongly started run the chance to show itself; without these turns the next check
  // would prove little.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(second.started, 0) << "it waits while the first runs";
  tool_run_cancel(running);
  ASSERT_TRUE(run_until([&second] { return second.ends > 0; }));
  // There is no separate wait for the first run, so this also relies on its end being reported
  // before the second run's.
  EXPECT_EQ(first.end.kind, RunEndKind::kCancelled);
  EXPECT_EQ(second.started, 1);
  EXPECT_TRUE(second.end.succeeded());
}

// A claim on all targets collides with any single one, here (3, 9). The queued run is cancelled
// while the first still holds everything, so it can't have started, yet it still gets its one end.
TEST_F(RunPath, ACommandNamingNoEvkHoldsThemAllAndAWaitingRunCanBeCancelled) {
  Outcome all;
  ToolRun *every = start(spec_of({RUNNER_FAKE_TOOL, "hang"}, ClaimTarget::all()), &all);
  ToolRunSetup waiting = spec_of({RUNNER_FAKE_TOOL, "exit", "0"}, ClaimTarget::one(3, 9));
  waiting.busy = BusyRule::kWait;
  Outcome second;
  ToolRun *queued = start(waiting, &second);
  EXPECT_TRUE(tool_run_waiting(queued));
  tool_run_cancel(queued);
  ASSERT_TRUE(run_until([&second] { return second.ends > 0; }));
  EXPECT_EQ(second.end.kind, RunEndKind::kCancelled);
  EXPECT_EQ(second.started, 0);
  tool_run_cancel(every);
  ASSERT_TRUE(run_until([&all] { return all.ends > 0; }));
}

TEST_F(RunPath, AScanClaimMakesEvenARefusingRunWaitNotFail) {
  ClaimId scan = evk_claim_try(ClaimTarget::one(1, 5), ClaimUser::kScan, "");
  ASSERT_NE(scan, 0u);
  Outcome out;
  // The setup keeps the default busy rule, which gets a refusal when another run holds the EVK.
  // Here the holder is a scan, so the same rule leads to waiting.
  ToolRun *run = start(spec_of({RUNNER_FAKE_TOOL, "exit", "0"}), &out);
  EXPECT_TRUE(tool_run_waiting(run));
  EXPECT_EQ(out.waited_for, "a USB scan");
  // The scan gives the EVK back from its own thread.
  std::thread([scan] { evk_claim_release(scan); }).join();
  // The thread is joined first, so the claim is already free when the loop turns here and the
  // waiting run can start.
  ASSERT_TRUE(run_until([&out] { return out.ends > 0; }));
  EXPECT_TRUE(out.end.succeeded());
}

}  // namespace
