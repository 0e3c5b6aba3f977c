// The writer thread: one queue of jobs (fingerprint an image, store a
// record, complete a reserved row, reserve a serial number), a backlog of
// prepared writes that are committed together, and the retry schedule and
// notices of a database that does not work.
#include "history_writer.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "file_fingerprint.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kNoticesKept = 16;
constexpr size_t kFingerprintsCached = 32;

// The image's fingerprint, filled by the writer thread only.
struct FingerprintSlot {
  bool done = false;
  bool ok = false;
  FileFingerprint fingerprint;
};

struct Job {
  enum Kind { hash, store, complete, reserve } kind = store;
  BurnRecord record;
  // hash: the slot to fill; store: the slot of its begin (may be
  // null, or may not be done when the begin's job could not be queued).
  std::shared_ptr<FingerprintSlot> slot;
  bool stamps_taken = false;  // store: the two stamps below are valid
  FileStamp begin_stamp;
  FileStamp end_stamp;
  SerialSequence rule;
  SerialCallback callback;
};

PendingWrite pending(PendingWrite::Kind kind, BurnRecord record) {
  PendingWrite write;
  write.kind = kind;
  write.record = std::move(record);
  return write;
}

std::string uid() {
  gchar *text = g_uuid_string_random();
  std::string value(text);
  g_free(text);
  return value;
}

class Writer {
 public:
  bool start(const HistoryLocation &location, const HistoryWriterOptions &options);
  size_t stop(int timeout_ms);
  bool flush(int timeout_ms);
  bool running();
  HistoryLocation location();
  size_t unwritten();
  void set_notice_callback(HistoryNoticeCallback callback);
  bool take_notice(std::string *text);
  // Queues `job`; false when no writer runs or, for the kinds that are
  // kept, the bound is reached.
  bool push(Job job);

 private:
  void run();
  void handle(Job &job);
  void fingerprint(const std::string &path, FingerprintSlot *slot);
  void prepare_record(Job &job);
  void reserve(Job &job);
  void write_backlog();
  void write_one_by_one();
  bool open_store();
  void store_failed(const StoreError &error);
  void store_works();
  void notice(const std::string &text);
  std::string where() const { return history_location_display(location_); }
  static bool kept(const Job &job) { return job.kind == Job::store || job.kind == Job::complete; }

  // Shared with the callers; guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool running_ = false;
  bool stopping_ = false;
  bool flush_asked_ = false;
  bool busy_ = false;
  size_t kept_ = 0;        // record and complete jobs queued, plus the backlog
  size_t dropped_ = 0;     // records refused for want of room
  HistoryWriterOptions options_;
  HistoryLocation location_;
  HistoryNoticeCallback notice_callback_;
  std::deque<std::string> notices_;
  std::thread thread_;
  std::shared_ptr<bool> exited_;  // set by the thread as its last act

  // The writer thread's own.
  std::unique_ptr<HistoryStore> store_;
  std::vector<PendingWrite> backlog_;
  size_t backlog_counted_ = 0;  // the part of kept_ that is the backlog
  std::map<std::string, FileFingerprint> fingerprints_;
  bool in_outage_ = false;
  size_t dropped_told_ = 0;
  int pause_ms_ = 0;
  Clock::time_point next_try_;
};

Writer writer;

bool Writer::start(const HistoryLocation &location, const HistoryWriterOptions &options) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A thread left behind by a stop that could not wait for it still uses
  // this writer.
  if (running_ || (exited_ != nullptr && !*exited_)) return false;
  running_ = true;
  stopping_ = false;
  flush_asked_ = false;
  busy_ = true;  // until the database has been opened (or found unavailable)
  kept_ = 0;
  dropped_ = 0;
  options_ = options;
  location_ = location;
  notices_.clear();
  backlog_.clear();
  backlog_counted_ = 0;
  in_outage_ = false;
  dropped_told_ = 0;
  pause_ms_ = 0;
  exited_ = std::make_shared<bool>(false);
  thread_ = std::thread([this] { run(); });
  return true;
}

size_t Writer::stop(int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  flush(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return 0;
  stopping_ = true;
  wake_.notify_all();
  std::shared_ptr<bool> exited = exited_;
  // A thread held up by a server that does not answer is left behind rather
  // than waited for: the process is ending.
  idle_.wait_until(lock, std::max(deadline, Clock::now() + std::chrono::milliseconds(200)),
                   [&] { return *exited; });
  size_t lost = kept_;
  running_ = false;
  if (*exited) {
    lock.unlock();
    thread_.join();
  } else {
    thread_.detach();
  }
  return lost;
}

bool Writer::flush(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return true;
  flush_asked_ = true;
  wake_.notify_all();
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [this] { return queue_.empty() && kept_ == 0 && !busy_; });
}

bool Writer::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

HistoryLocation Writer::location() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ ? location_ : history_location_default(std::string());
}

size_t Writer::unwritten() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

void Writer::set_notice_callback(HistoryNoticeCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  notice_callback_ = std::move(callback);
}

bool Writer::take_notice(std::string *text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (notices_.empty()) return false;
  *text = std::move(notices_.front());
  notices_.pop_front();
  return true;
}

bool Writer::push(Job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || stopping_) return false;
  if (kept(job) || job.kind == Job::reserve) {
    if (kept_ >= options_.capacity) {
      if (kept(job)) ++dropped_;
      wake_.notify_one();  // to tell of the loss
      return false;
    }
  }
  if (kept(job)) ++kept_;
  queue_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

void Writer::notice(const std::string &text) {
  HistoryNoticeCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(text);
    if (notices_.size() > kNoticesKept) notices_.pop_front();
    callback = notice_callback_;
  }
  if (callback) callback(text);
}

void Writer::run() {
  open_store();
  std::unique_lock<std::mutex> lock(mutex_);
  busy_ = false;
  idle_.notify_all();
  for (;;) {
    auto work_waits = [this] {
      return stopping_ || !queue_.empty() || (!backlog_.empty() && flush_asked_) ||
             dropped_ > dropped_told_;
    };
    if (backlog_.empty() || store_ != nullptr) {
      wake_.wait(lock, work_waits);
    } else {
      wake_.wait_until(lock, next_try_, work_waits);
    }
    if (stopping_) break;
    std::deque<Job> jobs;
    jobs.swap(queue_);
    bool retry_now = flush_asked_ || Clock::now() >= next_try_;
    flush_asked_ = false;
    busy_ = true;
    size_t dropped = dropped_;
    lock.unlock();

    for (Job &job : jobs) handle(job);
    if (!backlog_.empty() && (store_ != nullptr || retry_now)) write_backlog();
    if (dropped > dropped_told_) {
      notice("History: " + std::to_string(dropped - dropped_told_) +
             " burn records were lost: too many were waiting for the database.");
      dropped_told_ = dropped;
    }

    lock.lock();
    // The jobs taken are no longer queued; the backlog is counted anew.
    kept_ -= std::count_if(jobs.begin(), jobs.end(), kept) + backlog_counted_;
    backlog_counted_ = backlog_.size();
    kept_ += backlog_counted_;
    busy_ = false;
    idle_.notify_all();
  }
  // What is left is lost; a reservation still waiting is answered.
  std::deque<Job> left;
  left.swap(queue_);
  lock.unlock();
  store_.reset();
  for (Job &job : left) {
    if (job.kind == Job::reserve) job.callback({false, {}, "The burn history stopped; no serial number reserved."});
  }
  lock.lock();
  *exited_ = true;
  idle_.notify_all();
}

void Writer::handle(Job &job) {
  switch (job.kind) {
    case Job::hash:
      fingerprint(job.record.image_path, job.slot.get());
      break;
    case Job::store:
      prepare_record(job);
      backlog_.push_back(pending(PendingWrite::append, std::move(job.record)));
      break;
    case Job::complete:
      burn_record_make_valid(&job.record);
      backlog_.push_back(pending(PendingWrite::complete, std::move(job.record)));
      break;
    case Job::reserve:
      reserve(job);
      break;
  }
}

// Hashes the image once per version of the file: burns of the same
// unchanged image (a batch on many EVKs) reuse the digest.
void Writer::fingerprint(const std::string &path, FingerprintSlot *slot) {
  slot->done = true;
  FileStamp now;
  std::string error;
  if (!file_stamp(path, &now, &error)) return;
  auto cached = fingerprints_.find(path);
  if (cached != fingerprints_.end() && cached->second.stamp == now) {
    slot->fingerprint = cached->second;
    slot->ok = true;
    return;
  }
  slot->ok = file_fingerprint(path, &slot->fingerprint, &error);
  if (!slot->ok) return;
  if (fingerprints_.size() >= kFingerprintsCached) fingerprints_.clear();
  fingerprints_[path] = slot->fingerprint;
}

void Writer::prepare_record(Job &job) {
  BurnRecord &r = job.record;
  if (r.station.empty()) r.station = g_get_host_name();
  if (r.record_uid.empty()) r.record_uid = uid();
  if (job.stamps_taken) {
    FingerprintSlot slot;
    FingerprintSlot *image = job.slot != nullptr ? job.slot.get() : &slot;
    if (!image->done) fingerprint(r.image_path, image);
    const FileStamp &hashed = image->fingerprint.stamp;
    r.image_size = int64_t(job.begin_stamp.size);
    if (image->ok && hashed == job.begin_stamp && hashed == job.end_stamp) {
      r.image_sha256 = image->fingerprint.sha256_hex;
    } else {
      r.cause += r.cause.empty() ? "" : "; ";
      r.cause += kImageChangedCause;
    }
  }
  burn_record_make_valid(&r);
}

void Writer::reserve(Job &job) {
  SerialOutcome outcome;
  if (store_ == nullptr && !open_store()) {
    outcome.error = "History database unavailable (" + where() +
                    "): no serial number can be reserved now.";
  } else {
    prepare_record(job);
    StoreError error;
    outcome.ok = store_->reserve_serial(job.rule, job.record, &outcome.reservation, &error);
    if (!outcome.ok) {
      outcome.error = "No serial number reserved: " + error.message;
      if (error.failure == StoreFailure::unavailable) store_failed(error);
    }
  }
  job.callback(outcome);
}

void Writer::write_backlog() {
  if (store_ == nullptr && !open_store()) return;
  StoreError error;
  if (store_->write(backlog_, &error)) {
    store_works();
    return;
  }
  if (error.failure == StoreFailure::rejected) {
    write_one_by_one();
  } else {
    store_failed(error);
  }
}

// A batch the database refused: each write on its own, so that only the
// ones it refuses are dropped.
void Writer::write_one_by_one() {
  std::vector<PendingWrite> left;
  for (PendingWrite &write : backlog_) {
    StoreError error;
    if (store_ != nullptr && store_->write({write}, &error)) continue;
    if (error.failure == StoreFailure::rejected) {
      notice("History: a burn record was refused by the database and dropped: " + error.message);
    } else {
      left.push_back(std::move(write));
      if (store_ != nullptr) store_failed(error);
    }
  }
  backlog_.swap(left);
  if (backlog_.empty()) store_works();
}

// Opens the database; a SQLite file that is not a database is set aside
// and a new one started. False (the failure handled) when it cannot open.
bool Writer::open_store() {
  StoreError error;
  store_ = HistoryStore::open(location_, StoreOpenMode::create, &error);
  if (store_ == nullptr && error.failure == StoreFailure::not_a_database &&
      location_.engine == HistoryEngine::sqlite) {
    std::string why;
    std::string aside = history_set_aside(location_.target, &why);
    if (!aside.empty()) {
      notice("History database " + location_.target + " could not be read (" + error.message +
             "); it was set aside as " + aside + " and a new one started.");
      store_ = HistoryStore::open(location_, StoreOpenMode::create, &error);
    } else {
      error.message += "; it cannot be set aside: " + why;
    }
  }
  if (store_ == nullptr) store_failed(error);
  return store_ != nullptr;
}

void Writer::store_failed(const StoreError &error) {
  store_.reset();
  pause_ms_ = pause_ms_ == 0 ? options_.retry_first_ms
                             : std::min(2 * pause_ms_, options_.retry_max_ms);
  next_try_ = Clock::now() + std::chrono::milliseconds(pause_ms_);
  if (in_outage_) return;
  in_outage_ = true;
  notice("History database unavailable (" + where() + "): " + error.message +
         ". Burn records are kept and written when it works again.");
}

void Writer::store_works() {
  size_t written = backlog_.size();
  backlog_.clear();
  pause_ms_ = 0;
  if (!in_outage_) return;
  in_outage_ = false;
  notice("History database works again (" + where() + "): " + std::to_string(written) +
         " kept burn records written.");
}

}  // namespace

struct HistoryBurn {
  BurnRecord record;
  bool stamped = false;
  FileStamp begin_stamp;
  std::shared_ptr<FingerprintSlot> slot;
};

bool history_start(const HistoryLocation &location, const HistoryWriterOptions &options) {
  return writer.start(location, options);
}

bool history_running() { return writer.running(); }

HistoryLocation history_current_location() { return writer.location(); }

bool history_flush(int timeout_ms) { return writer.flush(timeout_ms); }

size_t history_stop(int timeout_ms) { return writer.stop(timeout_ms); }

size_t history_unwritten() { return writer.unwritten(); }

void history_set_notice_callback(HistoryNoticeCallback callback) {
  writer.set_notice_callback(std::move(callback));
}

bool history_take_notice(std::string *text) { return writer.take_notice(text); }

namespace {

BurnRecord record_of(const BurnStart &start) {
  BurnRecord r;
  r.started_at = start.started_at.empty() ? history_time_now() : start.started_at;
  r.source = start.source;
  r.evk = start.evk;
  r.chip = start.chip;
  r.operation = start.operation;
  r.address = start.address;
  r.image_path = start.image_path;
  return r;
}

void set_end(BurnRecord *r, BurnResult result, const std::string &cause, int exit_status,
             const std::string &output_tail, const std::string &ended_at) {
  r->ended_at = ended_at.empty() ? history_time_now() : ended_at;
  r->result = result;
  r->cause = cause;
  r->exit_status = exit_status;
  r->output_tail = output_tail;
}

}  // namespace

HistoryBurn *history_burn_begin(const BurnStart &start) {
  if (!writer.running()) return nullptr;
  auto *burn = new HistoryBurn;
  burn->record = record_of(start);
  if (!start.image_path.empty()) {
    std::string ignored;
    burn->stamped = file_stamp(start.image_path, &burn->begin_stamp, &ignored);
  }
  if (burn->stamped) {
    burn->slot = std::make_shared<FingerprintSlot>();
    Job job;
    job.kind = Job::hash;
    job.record.image_path = start.image_path;
    job.slot = burn->slot;
    // When it cannot be queued, the record's own job hashes the image.
    writer.push(std::move(job));
  }
  return burn;
}

void history_burn_end(HistoryBurn *burn, BurnResult result, const std::string &cause,
                      int exit_status, const std::string &output_tail,
                      const std::string &ended_at) {
  if (burn == nullptr) return;
  std::unique_ptr<HistoryBurn> owned(burn);
  Job job;
  job.kind = Job::store;
  job.record = std::move(burn->record);
  set_end(&job.record, result, cause, exit_status, output_tail, ended_at);
  if (burn->stamped) {
    std::string ignored;
    job.stamps_taken = file_stamp(job.record.image_path, &job.end_stamp, &ignored);
    job.begin_stamp = burn->begin_stamp;
    job.slot = std::move(burn->slot);
    // A file gone by the end cannot be vouched for; the stamps then differ.
    if (!job.stamps_taken) {
      job.stamps_taken = true;
      job.end_stamp = FileStamp{};
    }
  }
  writer.push(std::move(job));
}

void history_append(const BurnRecord &record) {
  Job job;
  job.kind = Job::store;
  job.record = record;
  writer.push(std::move(job));
}

bool history_reserve_serial(const SerialSequence &rule, const BurnStart &start,
                            SerialCallback callback) {
  Job job;
  job.kind = Job::reserve;
  job.record = record_of(start);
  job.record.image_path.clear();
  job.rule = rule;
  job.callback = std::move(callback);
  return writer.push(std::move(job));
}

bool history_reserve_serial_wait(const SerialSequence &rule, const BurnStart &start, int timeout_ms,
                                 SerialReservation *out, std::string *error) {
  // Shared with the callback, which may run after this call has given up.
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    SerialOutcome outcome;
  };
  auto wait = std::make_shared<Wait>();
  bool queued = history_reserve_serial(rule, start, [wait](const SerialOutcome &outcome) {
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->outcome = outcome;
    wait->answered = true;
    wait->done.notify_all();
  });
  if (!queued) {
    if (error != nullptr) *error = "The burn history is not running or is full; no serial number reserved.";
    return false;
  }
  std::unique_lock<std::mutex> lock(wait->mutex);
  if (!wait->done.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return wait->answered; })) {
    if (error != nullptr) *error = "The burn history did not answer in time; no serial number reserved.";
    return false;
  }
  if (!wait->outcome.ok) {
    if (error != nullptr) *error = wait->outcome.error;
    return false;
  }
  *out = wait->outcome.reservation;
  return true;
}

void history_complete(int64_t row_id, BurnResult result, const std::string &cause,
                      int exit_status, const std::string &output_tail,
                      const std::string &ended_at) {
  if (row_id <= 0) return;
  Job job;
  job.kind = Job::complete;
  job.record.id = row_id;
  set_end(&job.record, result, cause, exit_status, output_tail, ended_at);
  writer.push(std::move(job));
}
