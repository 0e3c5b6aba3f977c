// Recording a scheduler's jobs in the burn history; see burn_recording.h.
#include "burn_recording.h"

#include <glib.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "device_list.h"
#include "history_writer.h"

namespace {

// A job, as the scheduler's events name it: one device's job number.
using JobKey = std::tuple<uint32_t, uint32_t, int, int>;

JobKey key_of(const DlRequest &r) {
  return JobKey{r.bus, r.device, r.item_no, static_cast<int>(r.kind)};
}

struct Recording {
  BurnSource source;
  std::map<JobKey, HistoryBurn *> begun;      // image jobs whose child started
  std::map<JobKey, int64_t> reserved_rows;    // serial jobs with a value
};

std::string hex_address(uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", address);
  return text;
}

BurnStart start_of(BurnSource source, const DlRequest &r) {
  BurnStart start;
  start.source = source;
  start.evk = evk_identity_of(r.bus, r.device);
  start.chip = r.chip;
  start.operation = r.kind == JobKind::kSerial ? BurnOperation::serial : BurnOperation::download;
  start.address = r.kind == JobKind::kSerial ? hex_address(r.serial.address) : r.addr;
  start.image_path = r.kind == JobKind::kSerial ? "" : r.file;
  return start;
}

std::string tail_text(const RunEnd &end) {
  std::string text;
  for (const std::string &line : end.tail) text += line + "\n";
  return text;
}

std::string cause_of(const JobResult &result, const RunEnd &end) {
  return result.outcome == JobOutcome::kSuccess || result.reason.empty() ? run_end_text(end)
                                                                         : result.reason;
}

int exit_status_of(const RunEnd &end) {
  return end.kind == RunEndKind::kExited ? end.exit_status : -1;
}

// A job that never had a child: its record is whole at once.
void append_unrun(BurnSource source, const DlRequest &r, const JobResult &result,
                  const RunEnd &end) {
  BurnStart start = start_of(source, r);
  BurnRecord record;
  record.started_at = record.ended_at = history_time_now();
  record.source = source;
  record.evk = start.evk;
  record.chip = start.chip;
  record.operation = start.operation;
  record.address = start.address;
  record.image_path = start.image_path;
  record.result = burn_result_of(result.outcome);
  record.cause = cause_of(result, end);
  history_append(record);
}

void job_ended(const std::shared_ptr<Recording> &rec, const DlRequest &r, const JobResult &result,
               const RunEnd &end) {
  JobKey key = key_of(r);
  BurnResult outcome = burn_result_of(result.outcome);
  auto row = rec->reserved_rows.find(key);
  if (row != rec->reserved_rows.end()) {
    history_complete(row->second, outcome, cause_of(result, end), exit_status_of(end),
                     tail_text(end));
    rec->reserved_rows.erase(row);
    return;
  }
  auto begun = rec->begun.find(key);
  if (begun == rec->begun.end()) {
    if (history_running()) append_unrun(rec->source, r, result, end);
    return;
  }
  history_burn_end(begun->second, outcome, cause_of(result, end), exit_status_of(end),
                   tail_text(end));
  rec->begun.erase(begun);
}

// A reservation's answer, carried from the writer thread to the main loop.
struct SerialAnswer {
  std::shared_ptr<Recording> rec;
  JobKey key;
  SerialDone done;
  SerialOutcome outcome;
};

gboolean deliver_serial(gpointer data) {
  std::unique_ptr<SerialAnswer> answer(static_cast<SerialAnswer *>(data));
  const SerialOutcome &o = answer->outcome;
  if (!o.ok) {
    answer->done(false, 0, o.error);
  } else {
    answer->rec->reserved_rows[answer->key] = o.reservation.row_id;
    answer->done(true, static_cast<uint64_t>(o.reservation.value), "");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

BurnResult burn_result_of(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kSuccess: return BurnResult::success;
    case JobOutcome::kCancelled: return BurnResult::cancelled;
    default: return BurnResult::error;
  }
}

EvkIdentity evk_identity_of(uint32_t bus, uint32_t device) {
  EvkIdentity identity;
  identity.bus = static_cast<int>(bus);
  identity.address = static_cast<int>(device);
  DeviceListGuard guard(device_list_mutex());
  if (const EvkLink *node = link_find(evk_link, bus, device)) {
    identity.vid = static_cast<int>(node->vid);
    identity.pid = static_cast<int>(node->pid);
    identity.product = node->product;
    identity.serial = node->serial;
  }
  return identity;
}

BurnRecording burn_recording(BurnSource source) {
  auto rec = std::make_shared<Recording>();
  rec->source = source;
  BurnRecording parts;
  parts.observer.job_started = [rec](const DlRequest &r) {
    if (r.kind != JobKind::kImage) return;
    if (HistoryBurn *burn = history_burn_begin(start_of(rec->source, r))) rec->begun[key_of(r)] = burn;
  };
  parts.observer.job_ended = [rec](const DlRequest &r, const JobResult &result, const RunEnd &end) {
    job_ended(rec, r, result, end);
  };
  parts.serial_source = [rec](const DlRequest &r, SerialDone done) {
    if (r.serial.first > uint64_t(INT64_MAX) || r.serial.step > uint64_t(INT64_MAX)) {
      done(false, 0, "serial numbers above 2^63 - 1 cannot be recorded");
      return;
    }
    SerialSequence sequence;
    sequence.key = serial_sequence_key(r.serial);
    sequence.first = static_cast<int64_t>(r.serial.first);
    sequence.step = static_cast<int64_t>(r.serial.step);
    JobKey key = key_of(r);
    bool queued = history_reserve_serial(sequence, start_of(rec->source, r),
                                         [rec, key, done](const SerialOutcome &outcome) {
                                           g_idle_add(deliver_serial,
                                                      new SerialAnswer{rec, key, done, outcome});
                                         });
    if (!queued) done(false, 0, "no burn history to take serial numbers from");
  };
  return parts;
}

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
