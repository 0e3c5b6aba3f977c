// The SQLite engine: one file in WAL mode, so that readers never wait for
// the writer, with every commit synced (a burn recorded is a burn kept,
// even through a power cut). Writers take the write lock when their
// transaction begins (BEGIN IMMEDIATE), so two processes reserving serial
// numbers take turns instead of failing half-way.
#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <cerrno>
#include <map>

#include "history_sql.h"
#include "store_engines.h"

namespace {

// How long a statement waits for another connection's lock before it
// gives up with "database is locked".
constexpr int kBusyTimeoutMs = 10000;

// The schema, one step per version: step N turns version N-1 into N.
const char *const kMigrations[] = {
    // 1: the burns.
    "CREATE TABLE burns ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started_at TEXT NOT NULL,"
    " ended_at TEXT NOT NULL,"
    " station TEXT NOT NULL DEFAULT '',"
    " source TEXT NOT NULL CHECK (source IN ('main', 'multi', 'upgrade', 'batch')),"
    " evk_bus INTEGER NOT NULL DEFAULT 0,"
    " evk_address INTEGER NOT NULL DEFAULT 0,"
    " evk_vid INTEGER NOT NULL DEFAULT 0,"
    " evk_pid INTEGER NOT NULL DEFAULT 0,"
    " evk_product TEXT NOT NULL DEFAULT '',"
    " evk_serial TEXT NOT NULL DEFAULT '',"
    " chip TEXT NOT NULL DEFAULT '',"
    " operation TEXT NOT NULL"
    "  CHECK (operation IN ('download', 'write', 'erase', 'serial', 'upgrade')),"
    " address TEXT NOT NULL DEFAULT '',"
    " image_path TEXT NOT NULL DEFAULT '',"
    " image_size INTEGER NOT NULL DEFAULT 0,"
    " image_sha256 TEXT NOT NULL DEFAULT '',"
    " serial_value TEXT NOT NULL DEFAULT '',"
    " result TEXT NOT NULL CHECK (result IN ('success', 'error', 'cancelled')),"
    " cause TEXT NOT NULL DEFAULT '',"
    " exit_status INTEGER NOT NULL DEFAULT -1,"
    " output_tail TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX burns_by_start ON burns (started_at, id);",
    // 2: serial-number sequences, and a key per record that makes a
    // repeated write harmless.
    "ALTER TABLE burns ADD COLUMN serial_rule TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE burns ADD COLUMN record_uid TEXT;"
    "UPDATE burns SET record_uid = 'v1-' || id;"
    "CREATE UNIQUE INDEX burns_by_uid ON burns (record_uid);"
    "CREATE UNIQUE INDEX burns_serial_once ON burns (serial_rule, serial_value)"
    " WHERE serial_rule <> '';"
    "CREATE TABLE serial_sequences (rule TEXT PRIMARY KEY, last_value INTEGER NOT NULL);",
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kHistorySchemaVersion,
              "one migration per schema version");

StoreFailure failure_of(int code) {
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return StoreFailure::not_a_database;
    case SQLITE_CONSTRAINT: return StoreFailure::rejected;
    default: return StoreFailure::unavailable;
  }
}

// Prepared statements by their text, kept for the connection's life: the
// same few statements run for every burn and every page, and preparing
// one costs more than running it.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache &) = delete;
  StatementCache &operator=(const StatementCache &) = delete;
  ~StatementCache() { clear(); }

  // The statement for `text`, prepared on first use; null with `code` set
  // when it cannot be prepared.
  sqlite3_stmt *get(sqlite3 *db, const std::string &text, int *code) {
    auto found = statements_.find(text);
    if (found != statements_.end()) return found->second;
    // Filters make a few dozen texts at most; a bound keeps it so.
    if (statements_.size() >= kMaxStatements) clear();
    sqlite3_stmt *stmt = nullptr;
    *code = sqlite3_prepare_v3(db, text.c_str(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                               &stmt, nullptr);
    if (*code != SQLITE_OK) return nullptr;
    statements_.emplace(text, stmt);
    return stmt;
  }

  void clear() {
    for (auto &entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
  }

 private:
  static constexpr size_t kMaxStatements = 64;
  std::map<std::string, sqlite3_stmt *> statements_;
};

// One run of a cached statement; reset for its next run when it goes.
class Statement {
 public:
  Statement(StatementCache &cache, sqlite3 *db, const std::string &text)
      : stmt_(cache.get(db, text, &code_)) {}
  ~Statement() {
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  int code() const { return code_; }
  sqlite3_stmt *get() const { return stmt_; }

  // Binds `params` to ?1, ?2, ...; false when a value does not bind.
  bool bind(const std::vector<SqlParam> &params) {
    if (stmt_ == nullptr) return false;
    for (size_t i = 0; i < params.size() && code_ == SQLITE_OK; ++i) {
      const SqlParam &p = params[i];
      code_ = p.is_integer ? sqlite3_bind_int64(stmt_, int(i + 1), p.integer)
                           : sqlite3_bind_text(stmt_, int(i + 1), p.text.data(),
                                               int(p.text.size()), SQLITE_TRANSIENT);
    }
    return code_ == SQLITE_OK;
  }

  // One step: SQLITE_ROW, SQLITE_DONE or an error code.
  int step() {
    if (stmt_ == nullptr) return code_;
    code_ = sqlite3_step(stmt_);
    return code_;
  }

  // Integers are taken as integers: no text is made of them.
  bool read_row(BurnRecord *record, StoreError *error) const {
    for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
      if (sqlite3_column_type(stmt_, column) == SQLITE_INTEGER &&
          burn_record_set_integer(record, column, sqlite3_column_int64(stmt_, column))) {
        continue;
      }
      const unsigned char *value = sqlite3_column_text(stmt_, column);
      std::string_view text(reinterpret_cast<const char *>(value != nullptr ? value : (const unsigned char *)""),
                            size_t(sqlite3_column_bytes(stmt_, column)));
      if (!burn_record_set_field(record, column, text)) return store_bad_value(column, text, error);
    }
    record->record_uid.clear();
    return true;
  }

 private:
  sqlite3_stmt *stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

class SqliteStore final : public HistoryStore {
 public:
  SqliteStore(sqlite3 *db, bool read_only) : db_(db), read_only_(read_only) {}
  ~SqliteStore() override {
    statements_.clear();
    sqlite3_close_v2(db_);
  }

  // Sets the connection up and brings the schema to this program's version.
  bool prepare(StoreOpenMode mode, StoreError *error) {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The first statement reads the file's header: a file that is not a
    // database fails here.
    int version = 0;
    if (!query_int("PRAGMA user_version", &version, error)) return false;
    if (!read_only_ && !(use_wal(error) && exec("PRAGMA synchronous=FULL", error))) return false;
    return ensure_schema(mode, version, error);
  }

  bool write(const std::vector<PendingWrite> &writes, StoreError *error) override {
    if (!begin_write(error)) return false;
    for (const PendingWrite &w : writes) {
      SqlStatement sql = w.kind == PendingWrite::append
                             ? sql_insert_record(kSqliteDialect, w.record, false)
                             : sql_complete_record(kSqliteDialect, w.record);
      if (!run(sql, "cannot store a burn", error)) return rollback();
    }
    return commit(error);
  }

  bool reserve_serial(const SerialSequence &rule, const BurnRecord &placeholder,
                      SerialReservation *out, StoreError *error) override {
    if (!store_check_serial_sequence(rule, error) || !begin_write(error)) return false;
    int64_t value = 0;
    if (!run_for_integer(sql_next_serial(kSqliteDialect, rule.key, rule.first, rule.step), &value,
                         "cannot take a serial number", error)) {
      return rollback();
    }
    BurnRecord row = store_serial_placeholder(placeholder, rule, value);
    int64_t id = 0;
    if (!run_for_integer(sql_insert_record(kSqliteDialect, row, true), &id,
                         "cannot record the serial number", error)) {
      return rollback();
    }
    if (!commit(error)) return false;
    out->value = value;
    out->row_id = id;
    return true;
  }

  bool page(const HistoryFilter &filter, const PageCursor *after, int limit,
            std::vector<BurnRecord> *rows, StoreError *error) override {
    rows->clear();
    return visit_rows(sql_select_rows(kSqliteDialect, filter, after, limit),
                      [rows](const BurnRecord &r) {
                        rows->push_back(r);
                        return true;
                      },
                      error);
  }

  bool totals(const HistoryFilter &filter, HistoryTotals *out, StoreError *error) override {
    SqlStatement sql = sql_select_totals(kSqliteDialect, filter);
    Statement stmt(statements_, db_, sql.text);
    if (!stmt.bind(sql.params) || stmt.step() != SQLITE_ROW) {
      return fail(stmt.code(), "cannot count the burns", error);
    }
    out->burns = sqlite3_column_int64(stmt.get(), 0);
    out->successes = sqlite3_column_int64(stmt.get(), 1);
    out->errors = sqlite3_column_int64(stmt.get(), 2);
    out->cancelled = sqlite3_column_int64(stmt.get(), 3);
    return true;
  }

  bool find(int64_t id, BurnRecord *out, bool *found, StoreError *error) override {
    *found = false;
    return visit_rows(sql_select_one(kSqliteDialect, id),
                      [out, found](const BurnRecord &r) {
                        *out = r;
                        *found = true;
                        return false;
                      },
                      error);
  }

  bool each(const HistoryFilter &filter, const std::function<bool(const BurnRecord &)> &visit,
            StoreError *error) override {
    return visit_rows(sql_select_rows(kSqliteDialect, filter, nullptr, 0), visit, error);
  }

 private:
  bool fail(int code, const std::string &what, StoreError *error) {
    return store_fail(error, failure_of(code), what, sqlite3_errmsg(db_));
  }

  bool exec(const char *sql, StoreError *error) {
    int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return code == SQLITE_OK || fail(code, "cannot use the file", error);
  }

  bool query_int(const char *sql, int *out, StoreError *error) {
    Statement stmt(statements_, db_, sql);
    if (stmt.code() != SQLITE_OK || stmt.step() != SQLITE_ROW) {
      return fail(stmt.code(), "cannot read the file", error);
    }
    *out = sqlite3_column_int(stmt.get(), 0);
    return true;
  }

  bool begin_write(StoreError *error) { return exec("BEGIN IMMEDIATE", error); }

  // Puts the file in WAL mode (kept in the file once set). The switch needs
  // the file to itself, and SQLite reports a connection that another one is
  // just setting up as busy without waiting through the busy handler, so
  // the switch is tried again for as long as that handler would wait.
  bool use_wal(StoreError *error) {
    gint64 deadline = g_get_monotonic_time() + gint64(kBusyTimeoutMs) * 1000;
    for (;;) {
      int code = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (code == SQLITE_OK) return true;
      bool busy = (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
      if (!busy || g_get_monotonic_time() > deadline) return fail(code, "cannot use the file", error);
      g_usleep(10 * 1000);
    }
  }

  bool commit(StoreError *error) {
    if (exec("COMMIT", error)) return true;
    rollback();
    return false;
  }

  // Ends a failed transaction; the caller's error stays as it was.
  bool rollback() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

  bool run(const SqlStatement &sql, const char *what, StoreError *error) {
    Statement stmt(statements_, db_, sql.text);
    if (!stmt.bind(sql.params) || stmt.step() != SQLITE_DONE) return fail(stmt.code(), what, error);
    return true;
  }

  bool run_for_integer(const SqlStatement &sql, int64_t *out, const char *what,
                       StoreError *error) {
    Statement stmt(statements_, db_, sql.text);
    if (!stmt.bind(sql.params) || stmt.step() != SQLITE_ROW) return fail(stmt.code(), what, error);
    *out = sqlite3_column_int64(stmt.get(), 0);
    return stmt.step() == SQLITE_DONE || fail(stmt.code(), what, error);
  }

  bool visit_rows(const SqlStatement &sql, const std::function<bool(const BurnRecord &)> &visit,
                  StoreError *error) {
    Statement stmt(statements_, db_, sql.text);
    if (!stmt.bind(sql.params)) return fail(stmt.code(), "cannot read the burns", error);
    BurnRecord record;
    for (;;) {
      int code = stmt.step();
      if (code == SQLITE_DONE) return true;
      if (code != SQLITE_ROW) return fail(code, "cannot read the burns", error);
      if (!stmt.read_row(&record, error)) return false;
      if (!visit(record)) return true;
    }
  }

  // Tables other than SQLite's own, in a file without a schema version.
  bool has_foreign_tables(StoreError *error) {
    int count = 0;
    query_int("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'", &count, error);
    return count > 0;
  }

  bool ensure_schema(StoreOpenMode mode, int version, StoreError *error) {
    if (version == kHistorySchemaVersion) return true;
    if (version > kHistorySchemaVersion) {
      return store_fail(error, StoreFailure::incompatible, store_too_new_message(version), "");
    }
    if (version == 0 && mode == StoreOpenMode::existing) {
      return store_fail(error, StoreFailure::missing, "the file holds no burn history", "");
    }
    if (read_only_) {
      return store_fail(error, StoreFailure::unavailable,
                        "an older history that cannot be upgraded here (read-only)", "");
    }
    if (!begin_write(error)) return false;
    // Another process may have upgraded the file while this one waited.
    if (!query_int("PRAGMA user_version", &version, error)) return rollback();
    if (version == 0 && has_foreign_tables(error)) {
      rollback();
      return store_fail(error, StoreFailure::incompatible,
                        "the file holds tables of another program, not a burn history", "");
    }
    for (int next = version + 1; next <= kHistorySchemaVersion; ++next) {
      if (!exec(kMigrations[next - 1], error)) return rollback();
    }
    std::string set_version = "PRAGMA user_version = " + std::to_string(kHistorySchemaVersion);
    if (version < kHistorySchemaVersion && !exec(set_version.c_str(), error)) return rollback();
    return commit(error);
  }

  sqlite3 *db_;
  bool read_only_;
  StatementCache statements_;
};

bool file_exists(const std::string &path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

// Creates the file's directory (0700: the history names the user's files).
bool make_parent(const std::string &path, StoreError *error) {
  gchar *dir = g_path_get_dirname(path.c_str());
  int made = g_mkdir_with_parents(dir, 0700);
  std::string shown = dir;
  g_free(dir);
  if (made == 0) return true;
  return store_fail(error, StoreFailure::unavailable, "cannot create the directory " + shown,
                    g_strerror(errno));
}

sqlite3 *open_file(const std::string &path, int flags, int *code) {
  sqlite3 *db = nullptr;
  *code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (*code == SQLITE_OK) return db;
  sqlite3_close_v2(db);
  return nullptr;
}

}  // namespace

std::unique_ptr<HistoryStore> sqlite_store_open(const std::string &path, StoreOpenMode mode,
                                                StoreError *error) {
  bool create = mode == StoreOpenMode::create;
  if (!create && !file_exists(path)) {
    store_fail(error, StoreFailure::missing, "the file does not exist", "");
    return nullptr;
  }
  if (create && !make_parent(path, error)) return nullptr;
  int code = SQLITE_OK;
  // One thread at a time uses a store: SQLite need not lock each call.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  sqlite3 *db = open_file(path, flags, &code);
  bool read_only = false;
  if (db == nullptr && !create) {
    // A reader may read what it may not write.
    db = open_file(path, SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY, &code);
    read_only = true;
  }
  if (db == nullptr) {
    store_fail(error, failure_of(code), "cannot open the file", sqlite3_errstr(code));
    return nullptr;
  }
  // SQLite opens a write-protected file for reading only, without failing.
  read_only = read_only || sqlite3_db_readonly(db, "main") == 1;
  if (create && read_only) {
    sqlite3_close_v2(db);
    store_fail(error, StoreFailure::unavailable, "the file is read-only", "");
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(db, read_only);
  if (!store->prepare(mode, error)) return nullptr;
  return store;
}
