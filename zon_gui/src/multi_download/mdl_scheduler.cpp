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
  RunEnd end = run_end_of(RunEndKind::kNotStarted);
  ToolRun *run = nullptr;
  int last_percent = 0;
  bool saw_error_line = false;
  std::string last_error_line;
  // A serial number job: its value once reserved; while it is being
  // reserved the job runs without a child.
  bool reserving = false;
  bool cancel_requested = false;
  bool has_serial = false;
  uint64_t serial_value = 0;
  // Shared with a reservation still on its way, which must not touch a job
  // that is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  ~DlJob() { *alive = false; }
};

}  // namespace

struct MdlScheduler {
  std::string tool;
  std::string owner;
  ClaimUser user = ClaimUser::kMultiDownload;
  MdlObserver observer;
  SerialSource serial_source;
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

JobResult result_of(const DlJob *job) {
  const DlRequest &r = job->request;
  JobResult result;
  result.dev_no = r.dev_no;
  result.name = r.name;
  result.bus = r.bus;
  result.device = r.device;
  result.kind = r.kind;
  result.has_serial = job->has_serial;
  result.serial_value = job->serial_value;
  copy_text(result.chip, r.chip);
  result.item_no = r.item_no;
  result.outcome = job->outcome;
  result.reason = job->reason;
  return result;
}

// The results of one device in the running batch, in the order they ended.
std::vector<JobResult> device_results(const MdlScheduler *s, uint32_t bus, uint32_t device) {
  std::vector<JobResult> out;
  for (const JobResult &result : s->results) {
    if (result.bus == bus && result.device == device) out.push_back(result);
  }
  return out;
}

void report(MdlScheduler *s, const DlJob *job) {
  const DlRequest &r = job->request;
  JobResult result = result_of(job);
  s->results.push_back(result);
  DeviceBar &bar = bar_of(s, r);
  bar.item_no = r.item_no;
  bar.kind = r.kind;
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
  bool more = device_has_open_job(s, job);
  bar.phase = more ? BarPhase::kItemEnded : BarPhase::kDeviceDone;
  if (s->observer.job_ended) s->observer.job_ended(r, result, job->end);
  if (!more && s->observer.device_done) {
    s->observer.device_done(r.bus, r.device, device_results(s, r.bus, r.device));
  }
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
  job->reserving = false;
}

// Ends a job that has no run (gone, cancelled while it waited, no value).
void finish_without_run(DlJob *job, JobOutcome outcome, const std::string &reason) {
  job->end = run_end_of(outcome == JobOutcome::kCancelled ? RunEndKind::kCancelled
                                                          : RunEndKind::kNotStarted);
  job->end.detail = reason;
  finish(job, outcome, reason);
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
    if (job->owner->observer.progress) job->owner->observer.progress(job->request, percent);
  }
}

void job_waits(ToolRun *, const ClaimHolder &holder, void *data) {
  bar_running(static_cast<DlJob *>(data), BarPhase::kWaiting, holder.owner);
}

void job_starts(ToolRun *, void *data) {
  auto *job = static_cast<DlJob *>(data);
  bar_running(job, BarPhase::kRunning);
  if (job->owner->observer.job_started) job->owner->observer.job_started(job->request);
}

void schedule(MdlScheduler *s);

void job_ended(ToolRun *, const RunEnd &end, void *data) {
  auto *job = static_cast<DlJob *>(data);
  JobOutcome outcome = job_outcome(end, job->saw_error_line);
  std::string reason =
      outcome == JobOutcome::kSuccess ? "" : failure_reason(job->last_error_line, end);
  finish(job, outcome, reason);
  job->end = end;
  schedule(job->owner);
}

const ToolRunHandlers kJobHandlers = {job_output, job_waits, job_starts, job_ended};

bool device_present(const DlRequest &request) {
  DeviceListGuard guard(device_list_mutex());
  return link_find(evk_link, request.bus, request.device) != nullptr;
}

// Starts the job's child with `argv` (freed here).
void start_run(MdlScheduler *s, DlJob *job, char **argv) {
  const DlRequest &r = job->request;
  ToolRunSetup setup;
  setup.argv = command_words_vector(argv);
  g_strfreev(argv);
  setup.target = ClaimTarget::one(r.bus, r.device);
  setup.user = s->user;
  setup.owner = s->owner;
  setup.busy = BusyRule::kWait;
  setup.silence_limit_ms = kDownloadSilenceMs;
  job->state = JobState::kRunning;
  RunEnd refused;
  job->run = tool_run_start(setup, kJobHandlers, job, &refused);
  if (job->run == nullptr) {
    finish(job, job_outcome(refused, false), run_end_text(refused));
    job->end = refused;
  }
}

// The value of a serial job has come (or not): its write starts, or the
// job ends. On the main loop, from the serial source.
void serial_reserved(DlJob *job, bool ok, uint64_t value, const std::string &error) {
  MdlScheduler *s = job->owner;
  if (ok) {
    job->has_serial = true;
    job->serial_value = value;
  }
  if (!ok || job->cancel_requested) {
    finish_without_run(job, job->cancel_requested ? JobOutcome::kCancelled : JobOutcome::kError,
                       ok ? "" : error);
  } else {
    const DlRequest &r = job->request;
    char **argv = serial_write_words(s->tool.c_str(), r.chip, r.serial, value, r.bus, r.device);
    job->reserving = false;
    if (argv == nullptr) {
      finish_without_run(job, JobOutcome::kError, "the value does not fit the serial number");
    } else {
      start_run(s, job, argv);
    }
  }
  schedule(s);
}

struct SerialAnswer {
  DlJob *job;
  std::weak_ptr<bool> alive;
  bool ok;
  uint64_t value;
  std::string error;
};

gboolean deliver_serial_answer(gpointer data) {
  std::unique_ptr<SerialAnswer> answer(static_cast<SerialAnswer *>(data));
  auto still = answer->alive.lock();
  if (still && *still) serial_reserved(answer->job, answer->ok, answer->value, answer->error);
  return G_SOURCE_REMOVE;
}

// True when an image job of the job's device failed earlier in the batch:
// such a board is not finished, and no value is spent on it.
bool board_failed(const MdlScheduler *s, const DlJob *job) {
  for (const JobResult &result : device_results(s, job->request.bus, job->request.device)) {
    if (result.kind == JobKind::kImage && result.outcome != JobOutcome::kSuccess) return true;
  }
  return false;
}

void start_serial_job(MdlScheduler *s, DlJob *job) {
  if (board_failed(s, job)) {
    finish_without_run(job, JobOutcome::kError, "not written: an image of the board failed");
    return;
  }
  if (!s->serial_source) {
    finish_without_run(job, JobOutcome::kError, "no serial numbers without a burn history");
    return;
  }
  job->state = JobState::kRunning;
  job->reserving = true;
  bar_running(job, BarPhase::kRunning);
  std::weak_ptr<bool> alive = job->alive;
  s->serial_source(job->request, [job, alive](bool ok, uint64_t value, const std::string &error) {
    // Always from a fresh dispatch: a source that answers at once must not
    // re-enter the scheduling pass that asked it.
    auto *answer = new SerialAnswer{job, alive, ok, value, error};
    g_idle_add(deliver_serial_answer, answer);
  });
}

void start_job(MdlScheduler *s, DlJob *job) {
  const DlRequest &r = job->request;
  if (!device_present(r)) {
    finish_without_run(job, JobOutcome::kDeviceGone, "device gone");
    return;
  }
  if (r.kind == JobKind::kSerial) {
    start_serial_job(s, job);
    return;
  }
  if (r.has_stamp) {
    FileStamp now;
    std::string why;
    if (!file_stamp(r.file, &now, &why) || now != r.stamp) {
      finish_without_run(job, JobOutcome::kError, "the image changed after the batch was checked");
      return;
    }
  }
  start_run(s, job, download_command_words(s->tool.c_str(), r.chip, r.addr.c_str(),
                                           r.file.c_str(), r.bus, r.device, r.unlock_first));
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
      finish_without_run(job.get(), JobOutcome::kCancelled, "cancelled");
    } else if (job->state == JobState::kRunning) {
      // A job still taking its value ends when the value comes (it is
      // spent, and the history must say so).
      job->cancel_requested = true;
      tool_run_cancel(job->run);
    }
  }
}

}  // namespace

MdlScheduler *mdl_scheduler_start(const char *tool, const std::string &owner, ClaimUser user) {
  MdlScheduler *s = new MdlScheduler;
  s->tool = tool ? tool : "";
  s->owner = owner;
  s->user = user;
  return s;
}

void mdl_scheduler_push_batch(MdlScheduler *s, std::vector<DlRequest> requests, bool keep_bars) {
  if (s == nullptr || requests.empty()) return;
  // The bars of the last batch stay until the next one starts.
  if (s->open_jobs == 0 && !keep_bars) {
    s->bars.clear();
    s->bar_batches.clear();
  }
  for (DlRequest &request : requests) {
    auto job = std::make_unique<DlJob>();
    job->owner = s;
    job->request = std::move(request);
    if (job->request.device_gone) finish_without_run(job.get(), JobOutcome::kDeviceGone, "device gone");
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

void mdl_scheduler_cancel_waiting(MdlScheduler *s) {
  if (s == nullptr) return;
  for (const auto &job : s->jobs) {
    if (job->state == JobState::kWaiting) {
      finish_without_run(job.get(), JobOutcome::kCancelled, "cancelled");
    } else if (job->state == JobState::kRunning && job->reserving) {
      job->cancel_requested = true;
    } else if (job->state == JobState::kRunning && job->run != nullptr &&
               tool_run_waiting(job->run)) {
      job->cancel_requested = true;
      tool_run_cancel(job->run);
    }
  }
  schedule(s);
}

void mdl_scheduler_set_observer(MdlScheduler *s, MdlObserver observer) {
  if (s != nullptr) s->observer = std::move(observer);
}

void mdl_scheduler_set_serial_source(MdlScheduler *s, SerialSource source) {
  if (s != nullptr) s->serial_source = std::move(source);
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

void mdl_scheduler_forget_bar(MdlScheduler *s, uint32_t bus, uint32_t device) {
  if (s == nullptr) return;
  for (size_t i = 0; i < s->bars.size(); ++i) {
    if (s->bars[i].bus == bus && s->bars[i].device == device &&
        s->bars[i].phase == BarPhase::kDeviceDone) {
      s->bars.erase(s->bars.begin() + static_cast<std::ptrdiff_t>(i));
      s->bar_batches.erase(s->bar_batches.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void mdl_scheduler_stop(MdlScheduler *s) {
  if (s == nullptr) return;
  s->stopping = true;
  cancel_all(s);
  schedule(s);
}
