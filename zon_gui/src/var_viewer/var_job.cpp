// One command of the variable viewer under the device lock, read on the main
// loop, with a time limit; see var_job.h.
#include "var_job.h"

#include <glib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "device_lock.h"
#include "tool_run.h"

namespace {

constexpr size_t kLastLineCap = 256;
unsigned time_limit_ms = kVarToolTimeLimitMs;

}  // namespace

struct VarJob {
  ToolRun *run = nullptr;
  guint timer = 0;
  bool timed_out = false;
  bool stopped = false;
  VarJobHandlers handlers = {};
  void *data = nullptr;
  char last_line[kLastLineCap] = {};
};

namespace {

// Keeps the piece as the last line when it holds more than its line end.
void remember_line(VarJob *job, const char *piece, size_t len) {
  while (len > 0 && (piece[len - 1] == '\n' || piece[len - 1] == '\r' || piece[len - 1] == ' ')) {
    --len;
  }
  if (len == 0) return;
  if (len >= kLastLineCap) len = kLastLineCap - 1;
  memcpy(job->last_line, piece, len);
  job->last_line[len] = '\0';
}

void job_output(ToolRun *, const char *piece, size_t len, void *data) {
  auto *job = static_cast<VarJob *>(data);
  bool is_data = job->handlers.on_output && job->handlers.on_output(piece, len, job->data);
  if (!is_data) remember_line(job, piece, len);
}

void job_exit(ToolRun *run, int wait_status, void *data) {
  auto *job = static_cast<VarJob *>(data);
  g_message("Child %i exited %s", tool_run_pid(run),
            g_spawn_check_wait_status(wait_status, nullptr) ? "normally" : "abnormally");
  if (job->timer) g_source_remove(job->timer);
  dev_lock_release();
  VarJobEnd end = {wait_status, job->timed_out, job->stopped, job->last_line};
  if (job->handlers.on_end) job->handlers.on_end(&end, job->data);
  delete job;
}

gboolean job_timed_out(gpointer data) {
  auto *job = static_cast<VarJob *>(data);
  job->timer = 0;
  job->timed_out = true;
  tool_run_kill(job->run);
  return G_SOURCE_REMOVE;
}

}  // namespace

VarJobStart var_job_start(char **argv, const VarJobHandlers *handlers, void *data, VarJob **out) {
  *out = nullptr;
  if (!dev_lock_take_unless_busy()) return VAR_JOB_DEVICE_BUSY;
  set_dev_mutex_use(DEV_USER_VAR_VIEWER);
  auto *job = new VarJob;
  if (handlers) job->handlers = *handlers;
  job->data = data;
  static const ToolRunHandlers kRunHandlers = {job_output, job_exit};
  job->run = tool_run_start(argv, &kRunHandlers, job);
  if (job->run == nullptr) {
    delete job;
    dev_lock_release();
    return VAR_JOB_SPAWN_FAILED;
  }
  job->timer = g_timeout_add(time_limit_ms, job_timed_out, job);
  *out = job;
  return VAR_JOB_STARTED;
}

void var_job_stop(VarJob *job) {
  if (job == nullptr) return;
  job->stopped = true;
  tool_run_kill(job->run);
}

bool var_job_succeeded(const VarJobEnd *end) {
  return !end->timed_out && !end->stopped && g_spawn_check_wait_status(end->wait_status, nullptr);
}

std::string var_job_failure_text(const VarJobEnd *end) {
  char reason[64];
  if (end->timed_out) {
    snprintf(reason, sizeof reason, "no answer within %g s", time_limit_ms / 1000.0);
  } else if (WIFSIGNALED(end->wait_status)) {
    snprintf(reason, sizeof reason, "killed by signal %d", WTERMSIG(end->wait_status));
  } else if (WIFEXITED(end->wait_status)) {
    snprintf(reason, sizeof reason, "exit status %d", WEXITSTATUS(end->wait_status));
  } else {
    snprintf(reason, sizeof reason, "ended abnormally");
  }
  std::string text = reason;
  if (end->last_line && *end->last_line) text += std::string(": ") + end->last_line;
  return text;
}

unsigned var_job_time_limit_ms() { return time_limit_ms; }

void var_job_set_time_limit_ms(unsigned ms) { time_limit_ms = ms ? ms : kVarToolTimeLimitMs; }
