// Runs of the tool on the main loop; see tool_run.h.
//
// A running child is watched through two sources: its output pipe (read
// without blocking, at most kReadPerDispatch bytes per dispatch so the
// window keeps drawing during a flood) and its exit (a pidfd, or a short
// poll where the kernel has none). The child is reaped only when the run
// ends: until then it stays a zombie at worst, so its process group id
// cannot be given to another process while a kill may still be aimed at it.
#include "run/tool_run.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>

#include "run/child_process.h"
#include "run/output_lines.h"

namespace {

constexpr size_t kReadPerDispatch = 64 << 10;
constexpr size_t kTailLineCap = 512;
constexpr guint kExitPollMs = 20;  // only where the kernel offers no pidfd

enum class Phase { kWaiting, kRunning, kEnding };

}  // namespace

struct ToolRun {
  ToolRunSetup setup;
  ToolRunHandlers handlers{};
  void *data = nullptr;
  Phase phase = Phase::kWaiting;
  ClaimId claim = 0;
  ChildProcess child;
  guint output_source = 0;
  guint exit_source = 0;
  int exit_fd = -1;
  guint grace_source = 0;
  guint silence_source = 0;
  guint end_source = 0;
  gint64 last_output_us = 0;
  bool output_done = false;
  bool exited = false;
  int wait_status = 0;
  bool cancel_requested = false;
  bool silence_killed = false;
  RunEnd end;
  OutputLines lines{TOOL_RUN_PIECE_CAP, kRunTailLines, kTailLineCap};
};

namespace {

std::list<ToolRun *> waiting_runs;  // oldest first
std::atomic<int> waiting_count{0};
std::atomic<bool> retry_scheduled{false};
int live_runs = 0;

void remove_source(guint *source) {
  if (*source != 0) g_source_remove(*source);
  *source = 0;
}

void retry_waiting_runs();

gboolean retry_waiting_idle(gpointer) {
  retry_scheduled = false;
  retry_waiting_runs();
  return G_SOURCE_REMOVE;
}

// Called after every release of a claim, on the releasing thread (the scan
// thread too): waiting runs try again on the main loop.
void claim_released() {
  if (waiting_count.load() > 0 && !retry_scheduled.exchange(true)) {
    g_idle_add(retry_waiting_idle, nullptr);
  }
}

void ensure_release_hook() {
  static bool installed = false;
  if (!installed) evk_claims_set_release_hook(claim_released);
  installed = true;
}

// --- the end ---

RunEnd end_of_child(const ToolRun *run) {
  RunEnd end = run_end_from_wait_status(run->wait_status);
  bool killed_by_us = end.kind == RunEndKind::kSignaled && end.signal == SIGKILL;
  if (killed_by_us && run->cancel_requested) end = run_end_of(RunEndKind::kCancelled);
  else if (killed_by_us && run->silence_killed) {
    end = run_end_of(RunEndKind::kSilent);
    end.silence_ms = run->setup.silence_limit_ms;
  }
  return end;
}

// Hands the end over and frees the run. Called from a main-loop dispatch.
void deliver_end(ToolRun *run) {
  run->end.tail = run->lines.tail();
  run->end.ended_us = g_get_real_time();
  if (run->handlers.on_end) run->handlers.on_end(run, run->end, run->data);
  --live_runs;
  delete run;
}

gboolean deliver_end_idle(gpointer data) {
  auto *run = static_cast<ToolRun *>(data);
  run->end_source = 0;
  deliver_end(run);
  return G_SOURCE_REMOVE;
}

void finish_if_ended(ToolRun *run) {
  if (!run->output_done || !run->exited || run->phase == Phase::kEnding) return;
  run->phase = Phase::kEnding;
  remove_source(&run->silence_source);
  child_reap(run->child.pid);
  g_message("Child %i exited %s", run->child.pid,
            g_spawn_check_wait_status(run->wait_status, nullptr) ? "normally" : "abnormally");
  int64_t started = run->end.started_us;
  run->end = end_of_child(run);
  run->end.started_us = started;
  evk_claim_release(run->claim);
  run->claim = 0;
  deliver_end(run);
}

// --- output ---

void hand_on(ToolRun *run, const char *piece, size_t len, bool starts_line) {
  if (run->handlers.on_output) run->handlers.on_output(run, piece, len, starts_line, run->data);
}

void end_output(ToolRun *run) {
  if (run->output_done) return;
  run->lines.finish([run](const char *p, size_t n, bool s) { hand_on(run, p, n, s); });
  remove_source(&run->output_source);
  remove_source(&run->grace_source);
  close(run->child.out_fd);
  run->child.out_fd = -1;
  run->output_done = true;
}

gboolean output_ready(gint fd, GIOCondition, gpointer data) {
  auto *run = static_cast<ToolRun *>(data);
  char buffer[16 << 10];
  size_t taken = 0;
  while (taken < kReadPerDispatch) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      taken += static_cast<size_t>(got);
      run->last_output_us = g_get_monotonic_time();
      run->lines.feed(buffer, static_cast<size_t>(got),
                      [run](const char *p, size_t n, bool s) { hand_on(run, p, n, s); });
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // The end of the output (a read error ends it just the same).
    run->output_source = 0;
    end_output(run);
    finish_if_ended(run);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// The child is gone and its pipe still open: whatever holds it is not the
// tool. It goes with the group, and the run ends without waiting for it.
gboolean output_grace_over(gpointer data) {
  auto *run = static_cast<ToolRun *>(data);
  run->grace_source = 0;
  child_kill_group(run->child.pid);
  end_output(run);
  finish_if_ended(run);
  return G_SOURCE_REMOVE;
}

// --- the child's exit ---

void child_ended(ToolRun *run) {
  run->exited = true;
  remove_source(&run->exit_source);
  if (run->exit_fd >= 0) close(run->exit_fd);
  run->exit_fd = -1;
  remove_source(&run->silence_source);
  if (!run->output_done) {
    if (run->cancel_requested || run->silence_killed) {
      // Killed by us: what is still in the pipe is not waited for.
      end_output(run);
    } else {
      run->grace_source = g_timeout_add(TOOL_RUN_OUTPUT_GRACE_MS, output_grace_over, run);
    }
  }
  finish_if_ended(run);
}

// The exit source's callback, for the pidfd and the poll alike.
gboolean look_for_exit(ToolRun *run) {
  if (!child_has_ended(run->child.pid, &run->wait_status)) return G_SOURCE_CONTINUE;
  run->exit_source = 0;
  child_ended(run);
  return G_SOURCE_REMOVE;
}

gboolean exit_ready(gint, GIOCondition, gpointer data) {
  return look_for_exit(static_cast<ToolRun *>(data));
}

gboolean exit_poll(gpointer data) { return look_for_exit(static_cast<ToolRun *>(data)); }

// --- the silence limit ---

gboolean silence_check(gpointer data) {
  auto *run = static_cast<ToolRun *>(data);
  run->silence_source = 0;
  gint64 silent_ms = (g_get_monotonic_time() - run->last_output_us) / 1000;
  gint64 limit = run->setup.silence_limit_ms;
  if (silent_ms < limit) {
    run->silence_source =
        g_timeout_add(static_cast<guint>(limit - silent_ms) + 1, silence_check, run);
    return G_SOURCE_REMOVE;
  }
  run->silence_killed = true;
  child_kill_group(run->child.pid);
  return G_SOURCE_REMOVE;
}

// --- starting ---

// Ends a run that has no child (cancelled while waiting, or its start
// failed after a wait) from the main loop.
void end_without_child(ToolRun *run, RunEnd end) {
  evk_claim_release(run->claim);
  run->claim = 0;
  run->phase = Phase::kEnding;
  run->end = std::move(end);
  run->end_source = g_idle_add(deliver_end_idle, run);
}

// Starts the child of a run whose claim is held. False, with *why, when the
// tool could not start.
bool start_child(ToolRun *run, std::string *why) {
  if (!child_spawn(run->setup.argv, &run->child, why)) {
    g_warning("Spawning child failed: %s", why->c_str());
    return false;
  }
  run->phase = Phase::kRunning;
  run->end.started_us = g_get_real_time();
  run->last_output_us = g_get_monotonic_time();
  g_unix_set_fd_nonblocking(run->child.out_fd, TRUE, nullptr);
  run->output_source =
      g_unix_fd_add(run->child.out_fd,
                    static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), output_ready, run);
  run->exit_fd = child_exit_fd(run->child.pid);
  if (run->exit_fd >= 0) {
    run->exit_source = g_unix_fd_add(run->exit_fd, G_IO_IN, exit_ready, run);
  } else {
    run->exit_source = g_timeout_add(kExitPollMs, exit_poll, run);
  }
  if (run->setup.silence_limit_ms > 0) {
    run->silence_source = g_timeout_add(run->setup.silence_limit_ms, silence_check, run);
  }
  if (run->handlers.on_start) run->handlers.on_start(run, run->data);
  return true;
}

RunEnd not_started(const std::string &why) {
  RunEnd end = run_end_of(RunEndKind::kNotStarted);
  end.detail = why;
  return end;
}

void stop_waiting(ToolRun *run) {
  waiting_runs.remove(run);
  waiting_count = static_cast<int>(waiting_runs.size());
}

void retry_waiting_runs() {
  std::vector<ToolRun *> ready;
  for (ToolRun *run : waiting_runs) {
    run->claim = evk_claim_try(run->setup.target, run->setup.user, run->setup.owner);
    if (run->claim != 0) ready.push_back(run);
  }
  for (ToolRun *run : ready) {
    // A handler of an earlier start may have cancelled this one meanwhile.
    if (run->phase != Phase::kWaiting) continue;
    stop_waiting(run);
    std::string why;
    if (!start_child(run, &why)) end_without_child(run, not_started(why));
  }
}

}  // namespace

ToolRun *tool_run_start(const ToolRunSetup &setup, const ToolRunHandlers &handlers, void *data,
                        RunEnd *refused) {
  ensure_release_hook();
  ClaimHolder holder;
  ClaimId claim = evk_claim_try(setup.target, setup.user, setup.owner, &holder);
  bool wait = claim == 0 && (setup.busy == BusyRule::kWait || holder.user == ClaimUser::kScan);
  if (claim == 0 && !wait) {
    if (refused) {
      *refused = run_end_of(RunEndKind::kDeviceBusy);
      refused->detail = holder.owner;
    }
    return nullptr;
  }
  auto *run = new ToolRun;
  run->setup = setup;
  run->handlers = handlers;
  run->data = data;
  run->claim = claim;
  if (wait) {
    waiting_runs.push_back(run);
    waiting_count = static_cast<int>(waiting_runs.size());
    ++live_runs;
    if (handlers.on_wait) handlers.on_wait(run, holder, data);
    // The holder may have let go between the try and the queueing.
    claim_released();
    return run;
  }
  std::string why;
  if (!start_child(run, &why)) {
    evk_claim_release(claim);
    delete run;
    if (refused) *refused = not_started(why);
    return nullptr;
  }
  ++live_runs;
  return run;
}

void tool_run_cancel(ToolRun *run) {
  if (run == nullptr || run->phase == Phase::kEnding) return;
  if (run->phase == Phase::kWaiting) {
    stop_waiting(run);
    end_without_child(run, run_end_of(RunEndKind::kCancelled));
    return;
  }
  if (!run->exited) {
    run->cancel_requested = true;
    child_kill_group(run->child.pid);
    return;
  }
  // Exited by itself, its output still held open by something else: that
  // goes with the group, and the run ends now, from the main loop.
  child_kill_group(run->child.pid);
  remove_source(&run->grace_source);
  run->grace_source = g_idle_add(output_grace_over, run);
}

bool tool_run_waiting(const ToolRun *run) { return run && run->phase == Phase::kWaiting; }

pid_t tool_run_pid(const ToolRun *run) { return run ? run->child.pid : 0; }

int tool_run_live_count() { return live_runs; }
