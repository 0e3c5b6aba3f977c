// Recording burns: what a window calls when a burn starts and ends, and
// the one writer thread per process that stores the records.
//
// A window calls history_burn_begin() when it starts the tool and
// history_burn_end() when the tool has ended; both return at once (a stat
// of the image and a queue push). The writer thread fingerprints the image
// (size and SHA-256, hashed while the burn runs) and commits the record as
// soon as its burn ends, so a crash loses at most the burns still running.
//
// When the database cannot be opened or written (a read-only directory, a
// full disk, a server that is down, a file of another kind) the callers
// notice nothing: the records stay in memory (up to a bound) and are
// written when the database works again, retried with a growing pause and
// a new connection. Each such trouble is told once, as a notice: a text the
// GUI polls with history_take_notice() and that the headless commands
// print from history_set_notice_callback(). A SQLite file that is not a
// database is renamed aside (history.db.corrupt-<time>) and a new one
// started, with a notice.
//
// Serial numbers: history_reserve_serial() takes the next value of a
// sequence and records it as spent, in one transaction, before the value is
// written into a chip; history_complete() later stores how that burn ended.
// A reservation needs the database: when it is unavailable the reservation
// fails instead of risking a value given twice.
//
// No GTK. The functions below may be called from any thread unless said
// otherwise; callbacks run on the writer thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "burn_record.h"
#include "history_location.h"
#include "history_store.h"

struct HistoryWriterOptions {
  // Pause before the first retry after a failure; it doubles up to the most.
  int retry_first_ms = 1000;
  int retry_max_ms = 60000;
  // Records kept in memory (waiting, or unwritten while the database is
  // unavailable); beyond it new records are dropped, with a notice.
  size_t capacity = 10000;
};

// Starts the process's writer for `location` and returns at once; the
// database is opened on the writer thread (a failure becomes a notice).
// False when a writer is running already. Main thread, at start-up.
bool history_start(const HistoryLocation &location, const HistoryWriterOptions &options = {});

// True while a writer runs.
bool history_running();

// The location the running writer stores to (readers open the same one);
// the default location when none runs.
HistoryLocation history_current_location();

// Waits until every record handed in so far is committed, at most
// `timeout_ms`; a record waiting for a retry is tried once more at once.
// True when all are written.
bool history_flush(int timeout_ms);

// Flushes (at most `timeout_ms`) and stops the writer. Returns the number
// of records that could not be written and are lost. Main thread, at exit.
size_t history_stop(int timeout_ms);

// Records handed in and not yet committed.
size_t history_unwritten();

// Called on the writer thread with each notice (a one-line text) as it is
// given; null to remove. Notices are also kept for history_take_notice().
using HistoryNoticeCallback = std::function<void(const std::string &text)>;
void history_set_notice_callback(HistoryNoticeCallback callback);

// Takes the oldest notice not yet taken into `text`; false when there is
// none. The last 16 are kept. Polled by the GUI's timer (main thread).
bool history_take_notice(std::string *text);

// What a window knows when it starts a burn.
struct BurnStart {
  BurnSource source = BurnSource::main;
  EvkIdentity evk;
  std::string chip;
  BurnOperation operation = BurnOperation::download;
  std::string address;     // as the user gave it, e.g. "0x0"
  std::string image_path;  // empty when the operation has no image
  // When it started (history_time_utc() text); empty: the moment the burn
  // is begun here. A caller that keeps its own account of the burn (a
  // report) passes the time it noted, so that the two agree exactly.
  std::string started_at;
};

// What a record's cause adds when its image changed while it was burned
// (its SHA-256 is then left out).
constexpr const char *kImageChangedCause =
    "the image file changed during the burn, no SHA-256 recorded";

// A burn that has begun; ended (and freed) by history_burn_end().
struct HistoryBurn;

// Notes the start time and the image's status, and asks the writer to
// fingerprint the image while the burn runs. Returns the burn, to be handed
// to history_burn_end() exactly once; null when no writer runs (ending
// null is harmless). Any thread; does not block.
HistoryBurn *history_burn_begin(const BurnStart &start);

// Ends `burn` (null: nothing) with its result, the run's end text, the
// tool's exit status (-1 when it had none: killed, not started) and the
// last lines of its output (OutputTail), and queues the record for its
// commit. Frees `burn`. When the image changed during the burn no SHA-256
// is recorded and the cause says so (kImageChangedCause). `ended_at` as
// BurnStart::started_at: empty for now. Any thread; does not block.
void history_burn_end(HistoryBurn *burn, BurnResult result, const std::string &cause,
                      int exit_status, const std::string &output_tail,
                      const std::string &ended_at = std::string());

// Queues a whole record as it is (its station, times and image fields
// included; a missing record_uid is made). Any thread; does not block.
void history_append(const BurnRecord &record);

// What a reservation came to.
struct SerialOutcome {
  bool ok = false;
  SerialReservation reservation;  // when ok
  std::string error;              // when not
};
using SerialCallback = std::function<void(const SerialOutcome &outcome)>;

// Asks the writer to reserve the next value of `rule` for a burn described
// by `start` (its operation becomes "serial"). True when queued:
// `callback` then runs exactly once, on the writer thread, with the value
// and the row id, or with why none could be reserved. False (the callback
// is not called) when no writer runs or the queue is full. Any thread.
bool history_reserve_serial(const SerialSequence &rule, const BurnStart &start,
                            SerialCallback callback);

// The same, waiting at most `timeout_ms` for the outcome: for worker
// threads, never the main thread. False with `error` set when nothing was
// reserved, or the writer did not answer in time (a value it reserves later
// stays spent and unused).
bool history_reserve_serial_wait(const SerialSequence &rule, const BurnStart &start, int timeout_ms,
                                 SerialReservation *out, std::string *error);

// Stores how the burn of reserved row `row_id` ended (as history_burn_end()
// does for a begun burn, `ended_at` included); queued and retried like any
// record. Any thread.
void history_complete(int64_t row_id, BurnResult result, const std::string &cause,
                      int exit_status, const std::string &output_tail,
                      const std::string &ended_at = std::string());
