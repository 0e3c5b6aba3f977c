// The engine-independent part of the store: which engine opens a location,
// the rules a serial reservation follows in both, and setting a damaged
// SQLite file aside.
#include "history_store.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <ctime>

#include "store_engines.h"

// The error is cleared first, so a failure left from an earlier call is not taken for this one's.
// Any engine other than PostgreSQL is opened as SQLite.
std::unique_ptr<HistoryStore> HistoryStore::open(const HistoryLocation &location,
                                                 StoreOpenMode mode, StoreError *error) {
  *error = StoreError{};
  if (location.engine == HistoryEngine::postgresql) {
    return postgres_store_open(location.target, mode, error);
  }
  return sqlite_store_open(location.target, mode, error);
}

std::string store_too_new_message(int version) {
  return "written by a newer program (schema version " + std::to_string(version) +
         "; this one knows up to " + std::to_string(kHistorySchemaVersion) + "), left untouched";
}

// With step 0, sql_next_serial() would return the same value on every call.
bool store_check_serial_sequence(const SerialSequence &rule, StoreError *error) {
  if (rule.key.empty()) return store_fail(error, StoreFailure::rejected, "serial rule without a key", "");
  if (rule.step == 0) return store_fail(error, StoreFailure::rejected, "serial rule with step 0", "");
  return true;
}

// Works on a copy of `tmpl` and describes a run that did not finish. If the program ends before
// the row is completed, the row already reads as an interrupted error.
BurnRecord store_serial_placeholder(const BurnRecord &tmpl, const SerialSequence &rule, int64_t value) {
  BurnRecord row = tmpl;
  row.operation = BurnOperation::serial;
  row.serial_rule = rule.key;
  row.serial_value = std::to_string(value);
  row.result = BurnResult::error;
  row.cause = kSerialPlaceholderCause;
  row.exit_status = -1;
  row.output_tail.clear();
  if (row.ended_at.empty()) row.ended_at = row.started_at;
  // The insert skips a record_uid that is stored already, so a row without one gets a random one;
  // a uid given in the template is kept.
  if (row.record_uid.empty()) {
    gchar *uid = g_uuid_string_random();
    row.record_uid = uid;
    g_free(uid);
  }
  burn_record_make_valid(&row);
  return row;
}

std::string history_set_aside(const std::string &path, std::string *error) {
  time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
  std::string aside = path + ".corrupt-" + stamp;
  // The database file goes first: when it cannot be renamed, its journal files have not been
  // touched and still stand beside it.
  if (g_rename(path.c_str(), aside.c_str()) != 0) {
    if (error != nullptr) *error = g_strerror(errno);
    return std::string();
  }
  // The journal files belong to the damaged file; a new database must not
  // pick them up.
  for (const char *suffix : {"-wal", "-shm"}) {
    std::string companion = path + suffix;
    // Either companion may be absent, which is no failure.
    if (g_file_test(companion.c_str(), G_FILE_TEST_EXISTS)) {
      g_rename(companion.c_str(), (aside + suffix).c_str());
    }
  }
  return aside;
}
