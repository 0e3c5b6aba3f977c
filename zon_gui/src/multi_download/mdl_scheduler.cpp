// The scheduler thread of a multi-download window and the listener threads
// of its children; see mdl_scheduler.h.
//
// Threads and what they own:
// - the scheduler thread owns the job list: it alone adds, starts, finishes
//   and removes jobs, driven by messages on its queue (a batch, Cancel, stop,
//   a child's end);
// - a listener thread starts one child (so that several devices' children
//   start together rather than one spawn after another), reads its output,
//   reaps it, gives its download slot back and posts the child's end; the
//   scheduler joins it before it reads what the listener wrote into the job;
// - the main loop pushes messages and reads the bar states and results,
//   which live under `shared_mutex`.
// Killing, starting and reaping meet under a job's `child_mutex`: a kill
// asked for before the child exists is carried out as soon as it does, and
// the listener waits for the exit without reaping (WNOWAIT) and reaps under
// the mutex, so a kill always names a child that has not been reaped, never
// a reused process id.
#include "mdl_scheduler.h"

#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "app_state.h"
#include "device_list.h"
#include "download_slots.h"
#include "process_runner.h"

namespace {

enum {
  // How long a scheduler waits before it tries the device lock again while
  // another user holds it.
  LOCK_RETRY_US = 10 * 1000,
  // How often a listener with no output looks whether its child has ended
  // (a grandchild may keep the pipe open after the child's end).
  LISTEN_POLL_MS = 200,
  // Longest line looked at; the rest of a longer line is skipped.
  LISTEN_LINE_CAP = 256,
};

struct DlJob {
  DlRequest request;
  MdlScheduler *owner = nullptr;
  // Scheduler thread only.
  JobState state = JobState::kWaiting;
  JobOutcome outcome = JobOutcome::kSuccess;
  pthread_t listener{};
  // Listener thread only, until it posts the child's end; the scheduler
  // reads them after joining it.
  int out_fd = -1;
  bool started = false;
  int wait_status = 0;
  bool saw_error_line = false;
  // The child's life between the scheduler's kill and the listener.
  std::mutex child_mutex;
  GPid pid = 0;                // 0 until started
  bool reaped = false;
  bool kill_requested = false;  // Cancel or stop: the child must die
};

enum class MessageKind { kBatch, kCancel, kStop, kChildEnded };

struct Message {
  MessageKind kind;
  std::vector<DlRequest> batch;  // kBatch
  DlJob *job = nullptr;          // kChildEnded
};

// The scheduler's queue. Plain C++ locking rather than GLib's queue, so the
// thread checker sees every hand-over.
class MessageQueue {
 public:
  void push(std::unique_ptr<Message> message) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      messages_.push_back(std::move(message));
    }
    arrived_.notify_one();
  }
  // The next message; waits for one as long as needed, or at most `limit`
  // when it is given (then null when none came).
  std::unique_ptr<Message> pop(const std::chrono::microseconds *limit) {
    std::unique_lock<std::mutex> guard(mutex_);
    auto ready = [this] { return !messages_.empty(); };
    if (limit == nullptr) {
      arrived_.wait(guard, ready);
    } else if (!arrived_.wait_for(guard, *limit, ready)) {
      return nullptr;
    }
    std::unique_ptr<Message> message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::unique_ptr<Message>> messages_;
};

// Starts a named thread; false when it cannot be created. pthread rather
// than std::thread, whose failure is an exception.
bool start_thread(pthread_t *thread, const char *name, void *(*main)(void *), void *data) {
  if (pthread_create(thread, nullptr, main, data) != 0) return false;
  pthread_setname_np(*thread, name);
  return true;
}

}  // namespace

struct MdlScheduler {
  std::string tool;
  MessageQueue queue;
  pthread_t thread{};
  // Jobs pushed and not yet reported; the main loop adds, the scheduler
  // takes away.
  std::atomic<int> open_jobs{0};

  // Shared with the main loop (results, bars) and the listeners (bars).
  std::mutex shared_mutex;
  std::vector<JobResult> results;        // of the running batch
  std::vector<JobResult> ended_results;  // of ended batches not yet taken
  bool batch_ended = false;
  unsigned batch_serial = 0;
  std::vector<DeviceBar> bars;
  std::vector<unsigned> bar_batches;  // batch_serial of each bar

  // Scheduler thread only.
  std::vector<std::unique_ptr<DlJob>> jobs;
  bool stopping = false;
  bool lock_wanted = false;
};

namespace {

void post(MdlScheduler *s, Message *message) { s->queue.push(std::unique_ptr<Message>(message)); }

// --- bars (under shared_mutex) ---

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
    bar.dev_no = request.dev_no;
    return bar;
  }
  DeviceBar bar;
  bar.bus = request.bus;
  bar.device = request.device;
  bar.dev_no = request.dev_no;
  s->bars.push_back(bar);
  s->bar_batches.push_back(s->batch_serial);
  return s->bars.back();
}

void bar_started(MdlScheduler *s, const DlRequest &request) {
  std::lock_guard<std::mutex> guard(s->shared_mutex);
  DeviceBar &bar = bar_of(s, request);
  bar.item_no = request.item_no;
  bar.percent = 0;
  bar.phase = BarPhase::kRunning;
}

void bar_percent(MdlScheduler *s, const DlRequest &request, int percent) {
  std::lock_guard<std::mutex> guard(s->shared_mutex);
  for (DeviceBar &bar : s->bars) {
    if (bar.bus == request.bus && bar.device == request.device &&
        bar.item_no == request.item_no && bar.phase == BarPhase::kRunning) {
      bar.percent = percent;
    }
  }
}

// --- listener thread ---

// Reads lines out of the child's output pieces: the percentage and error
// marks are looked for at the start of each line only.
struct LineReader {
  char line[LISTEN_LINE_CAP];
  size_t used = 0;
  int last_percent = 0;

  void feed(DlJob *job, const char *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] == '\n') {
        finish_line(job);
      } else if (used + 1 < sizeof line) {
        line[used++] = bytes[i];
      }
    }
  }

  void finish_line(DlJob *job) {
    line[used] = '\0';
    used = 0;
    if (download_error_line(line)) job->saw_error_line = true;
    int percent = download_percent(line);
    if (percent > 0 && percent != last_percent) {
      last_percent = percent;
      bar_percent(job->owner, job->request, percent);
    }
  }
};

bool child_has_ended(GPid pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

void read_output(DlJob *job) {
  LineReader reader;
  struct pollfd watch = {job->out_fd, POLLIN, 0};
  char chunk[4096];
  for (;;) {
    int ready = poll(&watch, 1, LISTEN_POLL_MS);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (child_has_ended(job->pid)) break;
      continue;
    }
    ssize_t got = read(job->out_fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reader.feed(job, chunk, static_cast<size_t>(got));
  }
  if (reader.used > 0) reader.finish_line(job);
  close(job->out_fd);
  job->out_fd = -1;
}

int reap(DlJob *job) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(job->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard<std::mutex> guard(job->child_mutex);
  int status = 0;
  pid_t done;
  while ((done = waitpid(job->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  job->reaped = true;
  // Someone else reaped it: what became of it is unknown, so it is no success.
  return done == job->pid ? status : W_EXITCODE(255, 0);
}

// Starts the job's child. False when the tool could not be started.
bool start_child(DlJob *job) {
  const DlRequest &r = job->request;
  // The tool's path is set before the scheduler starts and never changes.
  char **argv = download_command_words(job->owner->tool.c_str(), r.chip, r.addr.c_str(),
                                       r.file.c_str(), r.bus, r.device);
  int out_fd = -1;
  GPid pid = cmd_process_2(argv, &out_fd);
  g_strfreev(argv);
  if (pid == 0) return false;
  job->out_fd = out_fd;
  std::lock_guard<std::mutex> guard(job->child_mutex);
  job->pid = pid;
  if (job->kill_requested) kill_process(pid);
  return true;
}

void *listener_main(void *data) {
  DlJob *job = static_cast<DlJob *>(data);
  job->started = start_child(job);
  if (job->started) {
    read_output(job);
    job->wait_status = reap(job);
    g_message("Child %i exited %s", job->pid,
              g_spawn_check_wait_status(job->wait_status, nullptr) ? "normally" : "abnormally");
  }
  download_slot_give_back();
  post(job->owner, new Message{MessageKind::kChildEnded, {}, job});
  return nullptr;
}

// --- scheduler thread ---

void kill_child(DlJob *job) {
  std::lock_guard<std::mutex> guard(job->child_mutex);
  job->kill_requested = true;
  if (job->pid != 0 && !job->reaped) kill_process(job->pid);
}

void finish(DlJob *job, JobOutcome outcome) {
  job->state = JobState::kFinished;
  job->outcome = outcome;
}

void end_batch(MdlScheduler *s) {
  std::lock_guard<std::mutex> guard(s->shared_mutex);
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
  bool more = device_has_open_job(s, job);
  std::lock_guard<std::mutex> guard(s->shared_mutex);
  JobResult result;
  result.dev_no = r.dev_no;
  copy_text(result.chip, r.chip);
  result.item_no = r.item_no;
  result.outcome = job->outcome;
  s->results.push_back(result);
  DeviceBar &bar = bar_of(s, r);
  bar.item_no = r.item_no;
  bar.last = job->outcome;
  if (job->outcome != JobOutcome::kSuccess) ++bar.failures;
  bar.phase = more ? BarPhase::kItemEnded : BarPhase::kDeviceDone;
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
    if (s->open_jobs.fetch_sub(1) == 1) end_batch(s);
  }
}

bool device_present(const DlRequest &request) {
  DeviceListGuard guard(device_list_mutex());
  return link_find(evk_link, request.bus, request.device) != nullptr;
}

// Hands the job to a listener thread, which starts its child. False when
// the thread cannot be created.
bool start_listener(MdlScheduler *s, DlJob *job) {
  // The bar first, so the listener's first percentage finds it.
  bar_started(s, job->request);
  if (!start_thread(&job->listener, "listen_dl", listener_main, job)) return false;
  job->state = JobState::kRunning;
  return true;
}

// Starts what the rule lets start. Returns true when a job ended on the way
// (its device may take its next job at once).
bool launch_ready(MdlScheduler *s) {
  s->lock_wanted = false;
  std::vector<JobView> views;
  views.reserve(s->jobs.size());
  for (const auto &job : s->jobs) views.push_back({job->request.bus, job->request.device, job->state});
  bool ended = false;
  for (size_t index : jobs_to_start(views)) {
    DlJob *job = s->jobs[index].get();
    if (!device_present(job->request)) {
      finish(job, JobOutcome::kDeviceGone);
      ended = true;
      continue;
    }
    if (!download_slot_take()) {
      s->lock_wanted = true;
      break;
    }
    if (!start_listener(s, job)) {
      download_slot_give_back();
      finish(job, JobOutcome::kNotStarted);
      ended = true;
    }
  }
  return ended;
}

void cancel_all(MdlScheduler *s) {
  for (const auto &job : s->jobs) {
    if (job->state == JobState::kWaiting) {
      finish(job.get(), JobOutcome::kCancelled);
    } else if (job->state == JobState::kRunning) {
      kill_child(job.get());
    }
  }
}

void add_batch(MdlScheduler *s, std::vector<DlRequest> &batch) {
  for (DlRequest &request : batch) {
    auto job = std::make_unique<DlJob>();
    job->owner = s;
    job->request = std::move(request);
    if (job->request.device_gone) finish(job.get(), JobOutcome::kDeviceGone);
    s->jobs.push_back(std::move(job));
  }
}

void child_ended(DlJob *job) {
  pthread_join(job->listener, nullptr);
  if (!job->started) {
    finish(job, JobOutcome::kNotStarted);
    return;
  }
  bool cancelled;
  {
    std::lock_guard<std::mutex> guard(job->child_mutex);
    cancelled = job->kill_requested;
  }
  finish(job, exit_outcome(job->wait_status, job->saw_error_line, cancelled));
}

void handle(MdlScheduler *s, Message *message) {
  switch (message->kind) {
    case MessageKind::kBatch:
      add_batch(s, message->batch);
      break;
    case MessageKind::kCancel:
      cancel_all(s);
      // Cancel with nothing to cancel still answers, with an empty batch.
      if (s->jobs.empty() && s->open_jobs.load() == 0) end_batch(s);
      break;
    case MessageKind::kStop:
      s->stopping = true;
      cancel_all(s);
      break;
    case MessageKind::kChildEnded:
      child_ended(message->job);
      break;
  }
}

void *scheduler_main(void *data) {
  MdlScheduler *s = static_cast<MdlScheduler *>(data);
  const std::chrono::microseconds retry(LOCK_RETRY_US);
  while (!(s->stopping && s->jobs.empty())) {
    std::unique_ptr<Message> next = s->queue.pop(s->lock_wanted ? &retry : nullptr);
    if (next != nullptr) handle(s, next.get());
    for (;;) {
      report_finished(s);
      if (s->stopping || !launch_ready(s)) break;
    }
  }
  return nullptr;
}

}  // namespace

MdlScheduler *mdl_scheduler_start(const char *tool) {
  MdlScheduler *s = new MdlScheduler;
  s->tool = tool ? tool : "";
  if (!start_thread(&s->thread, "cmd_process", scheduler_main, s)) {
    delete s;
    return nullptr;
  }
  return s;
}

void mdl_scheduler_push_batch(MdlScheduler *s, std::vector<DlRequest> requests) {
  if (s == nullptr || requests.empty()) return;
  // Counted before the scheduler can see any of them, so the batch cannot
  // seem to end while its last requests are still on their way.
  s->open_jobs += static_cast<int>(requests.size());
  post(s, new Message{MessageKind::kBatch, std::move(requests), nullptr});
}

void mdl_scheduler_cancel(MdlScheduler *s) {
  if (s != nullptr) post(s, new Message{MessageKind::kCancel, {}, nullptr});
}

bool mdl_scheduler_busy(const MdlScheduler *s) { return s != nullptr && s->open_jobs.load() > 0; }

bool mdl_scheduler_take_results(MdlScheduler *s, std::vector<JobResult> *results) {
  if (s == nullptr) return false;
  std::lock_guard<std::mutex> guard(s->shared_mutex);
  if (!s->batch_ended) return false;
  s->batch_ended = false;
  if (results != nullptr) *results = std::move(s->ended_results);
  s->ended_results.clear();
  return true;
}

std::vector<DeviceBar> mdl_scheduler_bars(MdlScheduler *s) {
  if (s == nullptr) return {};
  std::lock_guard<std::mutex> guard(s->shared_mutex);
  return s->bars;
}

void mdl_scheduler_clear_done_bars(MdlScheduler *s) {
  if (s == nullptr) return;
  std::lock_guard<std::mutex> guard(s->shared_mutex);
  for (size_t i = 0; i < s->bars.size();) {
    if (s->bars[i].phase == BarPhase::kDeviceDone) {
      s->bars.erase(s->bars.begin() + static_cast<std::ptrdiff_t>(i));
      s->bar_batches.erase(s->bar_batches.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void mdl_scheduler_stop(MdlScheduler *s) {
  if (s == nullptr) return;
  post(s, new Message{MessageKind::kStop, {}, nullptr});
  pthread_join(s->thread, nullptr);
  delete s;
}
