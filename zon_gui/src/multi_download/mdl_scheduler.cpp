// The download scheduler of a multi-download window; see mdl_scheduler.h.
//
// Everything happens on the main loop: a Download press adds jobs, a run's
// end finishes its job, and after each of these the scheduler reports what
// finished and starts what the rule lets start. A job's run waits for its
// EVK inside the run path, so the scheduler itself never waits for anything.
#include "mdl_scheduler.h"

#include <glib.h>

#include <memory>

#include "bounded_text.h"
#include "command_words.h"
#include "device_list.h"
#include "run/tool_run.h"

namespace {

// How long a download may print nothing before it is taken for hung: the
// tool prints a percentage line at least every few seconds while it writes.
constexpr unsigned kDownloadSilenceMs = 60 * 1000;

struct DlJob {
  DlRequest request;
  MdlScheduler *owner = nullptr;
  JobState state = JobState::kWaiting;
  JobOutcome outcome = JobOutcome::kSuccess;
  std::string reason;
  ToolRun *run = nullptr;
  int last_percent = 0;
  bool saw_error_line = false;
  std::string last_error_line;
};

}  // namespace

struct MdlScheduler {
  std::string tool;
  std::string owner;
  std::vector<std::unique_ptr<DlJob>> jobs;
  int open_jobs = 0;  // pushed and not yet reported
  std::vector<JobResult> results;        // of the running batch
  std::vector<JobResult> ended_results;  // of ended batches not yet taken
  bool batch_ended = false;
  unsigned batch_serial = 0;
  std::vector<DeviceBar> bars;
  std::vector<unsigned> bar_batches;  // batch_serial of each bar
  bool stopping = false;
};

namespace {

// --- bars ---

DeviceBar &bar_of(MdlScheduler *s, const DlRequest &request) {
  for (size_t i = 0; i < s->bars.size(); ++i) {
    DeviceBar &bar = s->bars[i];
    if (bar.bus != request.bus || bar.device != request.device) continue;
    if (s->bar_batches[i] != s->batch_serial) {
      // A bar left from an earlier batch starts over.
      bar = DeviceBar{};
      bar.bus = request.bus;
      bar.device = request.device;
      s->bar_batches[i] = s->batch_serial;
    }
    bar.name = request.name;
    return bar;
  }
  DeviceBar bar;
  bar.bus = request.bus;
  bar.device = request.device;
  bar.name = request.name;
  s->bars.push_back(bar);
  s->bar_batches.push_back(s->batch_serial);
  return s->bars.back();
}

void bar_running(DlJob *job, BarPhase phase, const std::string &waiting_for = "") {
  DeviceBar &bar = bar_of(job->owner, job->request);
  bar.item_no = job->request.item_no;
  bar.percent = 0;
  bar.phase = phase;
  bar.waiting_for = waiting_for;
}

// --- the batch ---

void end_batch(MdlScheduler *s) {
  s->ended_results.insert(s->ended_results.end(), s->results.begin(), s->results.end());
  s->results.clear();
  s->batch_ended = true;
  ++s->batch_serial;
}

bool device_has_open_job(MdlScheduler *s, const DlJob *finished) {
  for (const auto &job : s->jobs) {
    if (job.get() != finished && job->request.bus == finished->request.bus &&
        job->request.device == finished->request.device) {
      return true;
    }
  }
  return false;
}

void report(MdlScheduler *s, const DlJob *job) {
  const DlRequest &r = job->request;
  JobResult result;
  result.dev_no = r.dev_no;
  result.name = r.name;
  copy_text(result.chip, r.chip);
  result.item_no = r.item_no;
  result.outcome = job->outcome;
  result.reason = job->reason;
  s->results.push_back(result);
  DeviceBar &bar = bar_of(s, r);
  bar.item_no = r.item_no;
  bar.last = job->outcome;
  if (job->outcome != JobOutcome::kSuccess) {
    ++bar.failures;
    if (job->outcome == JobOutcome::kCancelled) {
      // A cancel is no fault of the device: the grey bar says it, and the
      // reason of a real failure before it stays.
      ++bar.cancels;
    } else {
      bar.last_failed_item = r.item_no;
      bar.last_failure = result_word(job->outcome, job->reason);
    }
  }
  bar.phase = device_has_open_job(s, job) ? BarPhase::kItemEnded : BarPhase::kDeviceDone;
}

// Reports and removes the finished jobs, in list order.
void report_finished(MdlScheduler *s) {
  for (size_t i = 0; i < s->jobs.size();) {
    DlJob *job = s->jobs[i].get();
    if (job->state != JobState::kFinished) {
      ++i;
      continue;
    }
    report(s, job);
    s->jobs.erase(s->jobs.begin() + static_cast<std::ptrdiff_t>(i));
    if (--s->open_jobs == 0) end_batch(s);
  }
}

void finish(DlJob *job, JobOutcome outcome, const std::string &reason = "") {
  job->state = JobState::kFinished;
  job->outcome = outcome;
  job->reason = reason;
  job->run = nullptr;
}

// --- one job's run ---

void job_output(ToolRun *, const char *piece, size_t, bool starts_line, void *data) {
  auto *job = static_cast<DlJob *>(data);
  if (!starts_line) return;
  if (is_error_line(piece)) {
    job->saw_error_line = true;
    job->last_error_line = piece;
    while (!job->last_error_line.empty() &&
           (job->last_error_line.back() == '\n' || job->last_error_line.back() == '\r')) {
      job->last_error_line.pop_back();
    }
  }
  int percent = download_percent(piece);
  if (percent > 0 && percent != job->last_percent) {
    job->last_percent = percent;
    DeviceBar &bar = bar_of(job->owner, job->request);
    if (bar.item_no == job->request.item_no && bar.phase == BarPhase::kRunning) {
      bar.percent = percent;
    }
  }
}

void job_waits(ToolRun *, const ClaimHolder &holder, void *data) {
  bar_running(static_cast<DlJob *>(data), BarPhase::kWaiting, holder.owner);
}

void job_starts(ToolRun *, void *data) {
  bar_running(static_cast<DlJob *>(data), BarPhase::kRunning);
}

void schedule(MdlScheduler *s);

void job_ended(ToolRun *, const RunEnd &end, void *data) {
  auto *job = static_cast<DlJob *>(data);
  JobOutcome outcome = job_outcome(end, job->saw_error_line);
  std::string reason =
      outcome == JobOutcome::kSuccess ? "" : failure_reason(job->last_error_line, end);
  finish(job, outcome, reason);
  schedule(job->owner);
}

const ToolRunHandlers kJobHandlers = {job_output, job_waits, job_starts, job_ended};

bool device_present(const DlRequest &request) {
  DeviceListGuard guard(device_list_mutex());
  return link_find(evk_link, request.bus, request.device) != nullptr;
}

void start_job(MdlScheduler *s, DlJob *job) {
  const DlRequest &r = job->request;
  if (!device_present(r)) {
    finish(job, JobOutcome::kDeviceGone);
    return;
  }
  char **argv = download_command_words(s->tool.c_str(), r.chip, r.addr.c_str(), r.file.c_str(),
                                       r.bus, r.device, r.unlock_first);
  ToolRunSpec spec;
  spec.argv = command_words_vector(argv);
  g_strfreev(argv);
  spec.target = ClaimTarget::one(r.bus, r.device);
  spec.user = ClaimUser::kMultiDownload;
  spec.owner = s->owner;
  spec.busy = BusyRule::kWait;
  spec.silence_limit_ms = kDownloadSilenceMs;
  job->state = JobState::kRunning;
  RunEnd refused;
  job->run = tool_run_start(spec, kJobHandlers, job, &refused);
  if (job->run == nullptr) finish(job, job_outcome(refused, false), run_end_text(refused));
}

// Starts what the rule lets start; returns true when a job ended on the way
// (its device may take its next job at once).
bool launch_ready(MdlScheduler *s) {
  std::vector<JobView> views;
  views.reserve(s->jobs.size());
  for (const auto &job : s->jobs) views.push_back({job->request.bus, job->request.device, job->state});
  bool ended = false;
  for (size_t index : jobs_to_start(views)) {
    DlJob *job = s->jobs[index].get();
    start_job(s, job);
    ended |= job->state == JobState::kFinished;
  }
  return ended;
}

void schedule(MdlScheduler *s) {
  for (;;) {
    report_finished(s);
    if (s->stopping || !launch_ready(s)) break;
  }
  if (s->stopping && s->jobs.empty()) delete s;
}

void cancel_all(MdlScheduler *s) {
  for (const auto &job : s->jobs) {
    if (job->state == JobState::kWaiting) {
      finish(job.get(), JobOutcome::kCancelled);
    } else if (job->state == JobState::kRunning) {
      tool_run_cancel(job->run);
    }
  }
}

}  // namespace

MdlScheduler *mdl_scheduler_start(const char *tool, const std::string &owner) {
  MdlScheduler *s = new MdlScheduler;
  s->tool = tool ? tool : "";
  s->owner = owner;
  return s;
}

void mdl_scheduler_push_batch(MdlScheduler *s, std::vector<DlRequest> requests) {
  if (s == nullptr || requests.empty()) return;
  // The bars of the last batch stay until the next one starts.
  if (s->open_jobs == 0) {
    s->bars.clear();
    s->bar_batches.clear();
  }
  for (DlRequest &request : requests) {
    auto job = std::make_unique<DlJob>();
    job->owner = s;
    job->request = std::move(request);
    if (job->request.device_gone) finish(job.get(), JobOutcome::kDeviceGone);
    s->jobs.push_back(std::move(job));
    ++s->open_jobs;
  }
  schedule(s);
}

void mdl_scheduler_cancel(MdlScheduler *s) {
  if (s == nullptr) return;
  cancel_all(s);
  // Cancel with nothing to cancel still answers, with an empty batch.
  if (s->jobs.empty() && s->open_jobs == 0) end_batch(s);
  schedule(s);
}

bool mdl_scheduler_busy(const MdlScheduler *s) { return s != nullptr && s->open_jobs > 0; }

bool mdl_scheduler_take_results(MdlScheduler *s, std::vector<JobResult> *results) {
  if (s == nullptr || !s->batch_ended) return false;
  s->batch_ended = false;
  if (results != nullptr) *results = std::move(s->ended_results);
  s->ended_results.clear();
  return true;
}

std::vector<DeviceBar> mdl_scheduler_bars(MdlScheduler *s) {
  return s == nullptr ? std::vector<DeviceBar>{} : s->bars;
}

void mdl_scheduler_stop(MdlScheduler *s) {
  if (s == nullptr) return;
  s->stopping = true;
  cancel_all(s);
  schedule(s);
}
