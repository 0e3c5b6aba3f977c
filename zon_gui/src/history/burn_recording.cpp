// Recording a scheduler's jobs in the burn history; see burn_recording.h.
#include "burn_recording.h"

#include <glib.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "device_list.h"
#include "file_fingerprint.h"
#include "history_writer.h"
#include "main_loop_post.h"

namespace {

// A job, as the scheduler's events name it: one device's job number.
using JobKey = std::tuple<uint32_t, uint32_t, int, int>;

// The kind is part of the key, so an image job and a serial job with the same item number on one
// device stay apart.
JobKey key_of(const DlRequest &r) {
  return JobKey{r.bus, r.device, r.item_no, static_cast<int>(r.kind)};
}

// A job that has begun: an image job whose child started, or a serial job
// whose value was asked for.
struct OpenJob {
  BurnRecord record;            // as far as it is known
  HistoryBurn *burn = nullptr;  // an image job's burn in the history
  int64_t row_id = 0;           // a serial job's reserved row, once it came
  bool stamped = false;         // an image job: `begin` holds its image's stamp
  FileStamp begin;
};

// Shared by the observer, the serial source and the reservations still under way, and alive until
// the last of them lets go. `open` has no lock: a reservation's answer is posted to the main loop
// before it touches the map.
struct Recording {
  BurnSource source;
  JobRecorded recorded;
  std::map<JobKey, OpenJob> open;
};

std::string hex_address(uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", address);
  return text;
}

// Looks the EVK up at the time of the call, which takes the device list's lock, so the caller must
// not hold that lock if it is not recursive.
BurnStart start_of(BurnSource source, const DlRequest &r) {
  BurnStart start;
  start.source = source;
  start.evk = evk_identity_of(r.bus, r.device);
  start.chip = r.chip;
  start.operation = r.kind == JobKind::kSerial ? BurnOperation::serial : BurnOperation::download;
  // A serial job's numeric address is written in hex, 4096 as "0x1000"; an image job's address is
  // already a text and is passed on unchanged.
  start.address = r.kind == JobKind::kSerial ? hex_address(r.serial.address) : r.addr;
  start.image_path = r.kind == JobKind::kSerial ? "" : r.file;
  start.started_at = history_time_now();
  return start;
}

// The record's fields that the start gives, as the writer fills them.
BurnRecord record_of(const BurnStart &start) {
  // Fields not set here keep their defaults, among them result `error` and exit_status -1, which a
  // job that never ran relies on.
  BurnRecord record;
  record.started_at = start.started_at;
  record.station = g_get_host_name();
  record.source = start.source;
  record.evk = start.evk;
  record.chip = start.chip;
  record.operation = start.operation;
  record.address = start.address;
  record.image_path = start.image_path;
  return record;
}

std::string tail_text(const RunEnd &end) {
  std::string text;
  for (const std::string &line : end.tail) text += line + "\n";
  return text;
}

// The scheduler's reason goes before the run's own end text, but only for a job that did not
// succeed and has a reason.
std::string cause_of(const JobResult &result, const RunEnd &end) {
  return result.outcome == JobOutcome::kSuccess || result.reason.empty() ? run_end_text(end)
                                                                         : result.reason;
}

// Only a tool that exited by itself has a status; any other end gives -1, the record's value for
// none.
int exit_status_of(const RunEnd &end) {
  return end.kind == RunEndKind::kExited ? end.exit_status : -1;
}

// The record is taken by value, so making its texts valid changes the listener's copy alone.
void tell(const Recording &rec, const DlRequest &r, BurnRecord record) {
  if (!rec.recorded) return;
  burn_record_make_valid(&record);
  rec.recorded(r, record);
}

// The image's digest as the history's writer decides it: known only when
// the file kept one stamp from the start of the run to its end.
void settle_image(const DlRequest &r, const OpenJob &job, BurnRecord *record) {
  // With no stamp from the start there is nothing to compare: the digest stays empty and the cause
  // unchanged.
  if (!job.stamped) return;
  FileStamp after;
  std::string ignored;
  if (!file_stamp(r.file, &after, &ignored) || after != job.begin) {
    // The note is added to an existing cause after "; " and stands alone when there is none.
    record->cause += record->cause.empty() ? "" : "; ";
    record->cause += kImageChangedCause;
  } else if (r.has_stamp && r.stamp == job.begin) {
    // The request's digest belongs to the file state of the request's stamp, so it is taken only
    // when that stamp equals the one at the start; otherwise it stays empty.
    record->image_sha256 = r.sha256;
  }
}

void job_started(const std::shared_ptr<Recording> &rec, const DlRequest &r) {
  // A serial job is opened by take_serial(); opening it again here would overwrite its row id and
  // serial value.
  if (r.kind != JobKind::kImage) return;
  BurnStart start = start_of(rec->source, r);
  OpenJob job;
  job.record = record_of(start);
  std::string ignored;
  job.stamped = file_stamp(r.file, &job.begin, &ignored);
  if (job.stamped) job.record.image_size = static_cast<int64_t>(job.begin.size);
  job.burn = history_burn_begin(start);
  rec->open[key_of(r)] = std::move(job);
}

void job_ended(const std::shared_ptr<Recording> &rec, const DlRequest &r, const JobResult &result,
               const RunEnd &end) {
  // One time for both the history and the listener, so the two records of a job show the same end.
  const std::string now = history_time_now();
  BurnResult outcome = burn_result_of(result.outcome);
  const std::string cause = cause_of(result, end);
  auto found = rec->open.find(key_of(r));
  if (found == rec->open.end()) {
    // A job that never ran (its EVK gone, cancelled before its turn, no
    // serial number): its record is whole at once.
    BurnRecord record = record_of(start_of(rec->source, r));
    record.started_at = record.ended_at = now;
    record.result = outcome;
    record.cause = cause;
    if (history_running()) history_append(record);
    tell(*rec, r, record);
    return;
  }
  OpenJob job = std::move(found->second);
  // The entry is moved out and erased before anything is called, so a later job with the same key
  // starts afresh.
  rec->open.erase(found);
  const int status = exit_status_of(end);
  const std::string tail = tail_text(end);
  BurnRecord &record = job.record;
  record.ended_at = now;
  record.result = outcome;
  record.cause = cause;
  record.exit_status = status;
  record.output_tail = tail;
  // A serial job already has a row, made by its reservation, which is completed here; an image job
  // ends the burn begun in job_started().
  if (r.kind == JobKind::kSerial) {
    history_complete(job.row_id, outcome, cause, status, tail, now);
  } else {
    history_burn_end(job.burn, outcome, cause, status, tail, now);
    // Comes after history_burn_end() and changes only the listener's record: `cause` is a separate
    // string, so the note about a changed image is not in what the history was given here.
    settle_image(r, job, &record);
  }
  tell(*rec, r, record);
}

// A reservation's answer, carried from the writer thread to the main loop.
struct SerialAnswer {
  // Holds the recording alive until the main loop has run the answer.
  std::shared_ptr<Recording> rec;
  JobKey key;
  SerialDone done;
  SerialOutcome outcome;
};

void deliver_serial(const SerialAnswer &answer) {
  const SerialOutcome &o = answer.outcome;
  // Looked up by key and not kept as a pointer, since the job may have ended and left the map
  // while the answer was on its way.
  auto job = answer.rec->open.find(answer.key);
  if (!o.ok) {
    // Nothing was stored: the job's end records it as one that never ran.
    if (job != answer.rec->open.end()) answer.rec->open.erase(job);
    // Called after the entry is gone, so a job_ended() that follows takes the path of a job that
    // never ran.
    answer.done(false, 0, o.error);
  } else {
    // The row id is stored before done() is called, so that job_ended() finds the row to complete.
    // The caller gets its number even if the entry has gone.
    if (job != answer.rec->open.end()) {
      job->second.row_id = o.reservation.row_id;
      job->second.record.serial_value = std::to_string(o.reservation.value);
    }
    answer.done(true, static_cast<uint64_t>(o.reservation.value), "");
  }
}

void take_serial(const std::shared_ptr<Recording> &rec, const DlRequest &r, SerialDone done) {
  // Checked while still unsigned: 9223372036854775808 would turn negative in the casts to int64_t
  // below.
  if (r.serial.first > uint64_t(INT64_MAX) || r.serial.step > uint64_t(INT64_MAX)) {
    done(false, 0, "serial numbers above 2^63 - 1 cannot be recorded");
    return;
  }
  SerialSequence sequence;
  sequence.key = serial_sequence_key(r.serial);
  sequence.first = static_cast<int64_t>(r.serial.first);
  sequence.step = static_cast<int64_t>(r.serial.step);
  JobKey key = key_of(r);
  BurnStart start = start_of(rec->source, r);
  OpenJob job;
  job.record = record_of(start);
  job.record.serial_rule = sequence.key;
  // Entered before the reservation is queued, so that deliver_serial() finds the job however soon
  // the answer comes.
  rec->open[key] = std::move(job);
  bool queued = history_reserve_serial(sequence, start,
                                       [rec, key, done](const SerialOutcome &outcome) {
                                         // This callback runs on the writer thread, so it only
                                         // packs copies and leaves the map and done() to the main
                                         // loop.
                                         post_to_main_loop([answer = SerialAnswer{
                                                               rec, key, done, outcome}] {
                                           deliver_serial(answer);
                                         });
                                       });
  if (!queued) {
    // No answer will come, so the entry is taken back here and done() reports the failure
    // directly.
    rec->open.erase(key);
    done(false, 0, "no burn history to take serial numbers from");
  }
}

}  // namespace

BurnResult burn_result_of(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kSuccess: return BurnResult::success;
    case JobOutcome::kCancelled: return BurnResult::cancelled;
    // Every outcome other than success and cancelled is recorded as an error, one added to
    // JobOutcome later included.
    default: return BurnResult::error;
  }
}

EvkIdentity evk_identity_of(uint32_t bus, uint32_t device) {
  EvkIdentity identity;
  identity.bus = static_cast<int>(bus);
  identity.address = static_cast<int>(device);
  // Held until the return, as the node belongs to the shared list; its values are copied out under
  // the lock. For an EVK no longer listed, bus and address are still given, with vid and pid 0 and
  // empty texts.
  DeviceListGuard guard(device_list_mutex());
  if (const EvkLink *node = link_find(evk_link, bus, device)) {
    identity.vid = static_cast<int>(node->vid);
    identity.pid = static_cast<int>(node->pid);
    identity.product = node->product;
    identity.serial = node->serial;
  }
  return identity;
}

// The observer and the serial source share one Recording and belong to the same scheduler:
// take_serial() opens the serial jobs that the observer's job_ended() closes.
BurnRecording burn_recording(BurnSource source, JobRecorded recorded) {
  auto rec = std::make_shared<Recording>();
  rec->source = source;
  rec->recorded = std::move(recorded);
  BurnRecording parts;
  parts.observer.job_started = [rec](const DlRequest &r) { job_started(rec, r); };
  parts.observer.job_ended = [rec](const DlRequest &r, const JobResult &result, const RunEnd &end) {
    job_ended(rec, r, result, end);
  };
  parts.serial_source = [rec](const DlRequest &r, SerialDone done) {
    take_serial(rec, r, std::move(done));
  };
  return parts;
}

// Calls `first` before `second` for each event, and either may leave handlers unset. The lambdas
// hold copies, so the caller need not keep the two observers.
MdlObserver observer_pair(MdlObserver first, MdlObserver second) {
  MdlObserver both;
  both.job_started = [first, second](const DlRequest &r) {
    if (first.job_started) first.job_started(r);
    if (second.job_started) second.job_started(r);
  };
  both.progress = [first, second](const DlRequest &r, int percent) {
    if (first.progress) first.progress(r, percent);
    if (second.progress) second.progress(r, percent);
  };
  both.job_ended = [first, second](const DlRequest &r, const JobResult &result, const RunEnd &end) {
    if (first.job_ended) first.job_ended(r, result, end);
    if (second.job_ended) second.job_ended(r, result, end);
  };
  both.device_done = [first, second](uint32_t bus, uint32_t device,
                                     const std::vector<JobResult> &results) {
    if (first.device_done) first.device_done(bus, device, results);
    if (second.device_done) second.device_done(bus, device, results);
  };
  return both;
}
