// The burn history's database behind one small interface, with two
// engines beneath it: a SQLite file (Debian's libsqlite3, WAL mode) and a
// PostgreSQL server (libpq). Callers never see SQL; every value goes to the
// database as a bound parameter.
//
// The schema carries a version number (SQLite's user_version, a one-row
// table in PostgreSQL); opening a database applies the numbered migrations
// it lacks in one transaction, and refuses one written by a newer program.
//
// A store is one connection. It is not shared between threads: each thread
// that needs the history (the writer, a window's reader, the zon-history
// command) opens its own, and may use it from one thread at a time. No GTK.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "burn_record.h"
#include "history_location.h"
#include "history_query.h"

// The schema version this program writes and reads.
constexpr int kHistorySchemaVersion = 2;

enum class StoreFailure {
  none,
  unavailable,     // cannot open, read or write now: a directory, a disk, a server
  missing,         // the file does not exist (opening an existing history)
  not_a_database,  // the file is not a SQLite database, or a damaged one
  incompatible,    // a database this program must not touch: written by a
                   // newer program, or holding another program's tables
  rejected,        // the request itself is wrong (a serial rule with step 0,
                   // a serial value stored twice)
};

struct StoreError {
  StoreFailure failure = StoreFailure::none;
  std::string message;  // one line, for the user
};

enum class StoreOpenMode {
  create,    // create the file (and its directories) when missing: the writer
  existing,  // the history must exist already: readers
};

// One write of the writer's batch: a new record, or the end of a reserved
// serial row (its result, cause, exit status, output tail and ended_at).
struct PendingWrite {
  enum Kind { append, complete } kind = append;
  BurnRecord record;  // complete: record.id names the row
};

// A serial-number sequence: its key, its first value and its step.
struct SerialSequence {
  std::string key;
  int64_t first = 1;
  int64_t step = 1;
};

struct SerialReservation {
  int64_t value = 0;
  int64_t row_id = 0;
};

class HistoryStore {
 public:
  // Opens `location`, creating and migrating its schema as needed. Returns
  // the store, or null with `error` set. The caller owns the store.
  static std::unique_ptr<HistoryStore> open(const HistoryLocation &location, StoreOpenMode mode,
                                            StoreError *error);

  virtual ~HistoryStore() = default;

  // Stores `writes` in one transaction: all or none. A record whose
  // record_uid is stored already is not stored again. Texts must be valid
  // UTF-8 (burn_record_make_valid()). False with `error` set.
  virtual bool write(const std::vector<PendingWrite> &writes, StoreError *error) = 0;

  // In one transaction: takes the next value of `rule`'s sequence (its first
  // value when the sequence has no row yet, else the last value plus the
  // step) and inserts a row for it from `placeholder` (operation "serial",
  // serial_rule and serial_value set here, result "error" with cause
  // "interrupted" until it is completed). A value is handed out once only,
  // across connections and processes. False with `error` set.
  virtual bool reserve_serial(const SerialSequence &rule, const BurnRecord &placeholder,
                              SerialReservation *out, StoreError *error) = 0;

  // Up to `limit` rows that `filter` selects, newest first, starting after
  // `after` (null: from the newest). False with `error` set.
  virtual bool page(const HistoryFilter &filter, const PageCursor *after, int limit,
                    std::vector<BurnRecord> *rows, StoreError *error) = 0;

  // The counts of what `filter` selects.
  virtual bool totals(const HistoryFilter &filter, HistoryTotals *out, StoreError *error) = 0;

  // The row with `id`: true with `*found` telling whether there is one.
  virtual bool find(int64_t id, BurnRecord *out, bool *found, StoreError *error) = 0;

  // Calls `visit` with every row `filter` selects, newest first, one row in
  // memory at a time; `visit` returns false to stop early. False with
  // `error` set when the rows cannot be read.
  virtual bool each(const HistoryFilter &filter,
                    const std::function<bool(const BurnRecord &)> &visit, StoreError *error) = 0;
};

// The text placed in a reserved serial row until it is completed.
constexpr const char *kSerialPlaceholderCause = "interrupted";

// Sets the SQLite file `path` aside by renaming it (and its -wal and -shm
// files) to <path>.corrupt-<UTC time>, e.g. history.db.corrupt-20261216T214826Z.
// Returns the new name, or empty with `error` set when it cannot be renamed.
std::string history_set_aside(const std::string &path, std::string *error);
