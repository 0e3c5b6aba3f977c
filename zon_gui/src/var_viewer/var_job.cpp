// One command of the variable viewer on the run path; see var_job.h.
#include "var_job.h"

#include <glib.h>

#include <cstring>

#include "command_words.h"
#include "run/tool_run.h"

namespace {

// Counts the terminator, so 255 bytes of text are kept at most.
constexpr size_t kLastLineCap = 256;
unsigned time_limit_ms = kVarToolTimeLimitMs;

}  // namespace

struct VarJob {
  ToolRun *run = nullptr;
  VarJobHandlers handlers = {};
  void *data = nullptr;
  char last_line[kLastLineCap] = {};
};

namespace {

// Keeps the piece as the last line when it holds more than its line end.
void remember_line(VarJob *job, const char *piece, size_t len) {
  // Trims line ends and trailing spaces from the length alone: "done\r\n" goes from 6 to 4.
  while (len > 0 && (piece[len - 1] == '\n' || piece[len - 1] == '\r' || piece[len - 1] == ' ')) {
    --len;
  }
  // A blank piece leaves the earlier message in place, so a trailing empty line does not erase it.
  if (len == 0) return;
  // A 300-byte piece keeps its first 255 bytes, leaving room for the terminator.
  if (len >= kLastLineCap) len = kLastLineCap - 1;
  memcpy(job->last_line, piece, len);
  job->last_line[len] = '\0';
}

void job_output(ToolRun *, const char *piece, size_t len, bool, void *data) {
  auto *job = static_cast<VarJob *>(data);
  // With no on_output, as for a write, this is false and the piece goes to remember_line.
  bool is_data = job->handlers.on_output && job->handlers.on_output(piece, len, job->data);
  if (!is_data) remember_line(job, piece, len);
}

void job_ended(ToolRun *, const RunEnd &end, void *data) {
  auto *job = static_cast<VarJob *>(data);
  // last_line points into the job, which is deleted below, so a handler that needs the text later
  // must copy it.
  VarJobEnd ended = {end, job->last_line};
  if (job->handlers.on_end) job->handlers.on_end(&ended, job->data);
  delete job;
}

}  // namespace

VarJobStart var_job_start(char **argv, const VarJobHandlers *handlers, void *data, VarJob **out) {
  *out = nullptr;
  ToolRunSetup setup;
  setup.argv = command_words_vector(argv);
  CommandDevice device{};
  // Words that name no device claim all of them instead of one.
  setup.target = command_words_device(argv, &device) ? ClaimTarget::one(device.bus, device.device)
                                                    : ClaimTarget::all();
  setup.user = ClaimUser::kVarViewer;
  // Copied at the start, so a later change of the limit reaches only jobs started after it.
  setup.silence_limit_ms = time_limit_ms;
  auto *job = new VarJob;
  if (handlers) job->handlers = *handlers;
  job->data = data;
  static const ToolRunHandlers kRunHandlers = {job_output, nullptr, nullptr, job_ended};
  RunEnd refused;
  job->run = tool_run_start(setup, kRunHandlers, job, &refused);
  if (job->run == nullptr) {
    // No run exists to reach job_ended, so the job is freed here and *out stays null.
    delete job;
    return refused.kind == RunEndKind::kDeviceBusy ? VAR_JOB_DEVICE_BUSY : VAR_JOB_SPAWN_FAILED;
  }
  *out = job;
  return VAR_JOB_STARTED;
}

void var_job_stop(VarJob *job) {
  // Does not free the job; job_ended does that, so the pointer is dead once on_end has been
  // called.
  if (job != nullptr) tool_run_cancel(job->run);
}

bool var_job_succeeded(const VarJobEnd *end) { return end->end.succeeded(); }

std::string var_job_failure_text(const VarJobEnd *end) {
  std::string text = run_end_text(end->end);
  if (end->last_line && *end->last_line) text += std::string(": ") + end->last_line;
  return text;
}

unsigned var_job_time_limit_ms() { return time_limit_ms; }

void var_job_set_time_limit_ms(unsigned ms) { time_limit_ms = ms ? ms : kVarToolTimeLimitMs; }
