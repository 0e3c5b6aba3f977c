// The PostgreSQL engine, through libpq: one connection per store, every
// statement sent with its values as parameters (PQexecParams), rows of an
// export read through a cursor a few thousand at a time. The schema version sits
// in a one-row table; migrations run under an advisory lock, so two
// programs that meet a fresh database at once do not both create it.
#include <libpq-fe.h>

#include <cstring>
#include <memory>

#include "history_sql.h"
#include "store_engines.h"

namespace {

// Any number, the same in every program that migrates the history.
constexpr const char *kMigrationLock = "SELECT pg_advisory_xact_lock(7325193012)";

// Texts compare by byte ("C"), so that ISO times sort as times whatever
// the database's locale.
const char *const kMigrations[] = {
    // 1: the burns.
    "CREATE TABLE burns ("
    " id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " started_at TEXT COLLATE \"C\" NOT NULL,"
    " ended_at TEXT COLLATE \"C\" NOT NULL,"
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
    " image_size BIGINT NOT NULL DEFAULT 0,"
    " image_sha256 TEXT NOT NULL DEFAULT '',"
    " serial_value TEXT NOT NULL DEFAULT '',"
    " result TEXT NOT NULL CHECK (result IN ('success', 'error', 'cancelled')),"
    " cause TEXT NOT NULL DEFAULT '',"
    " exit_status INTEGER NOT NULL DEFAULT -1,"
    " output_tail TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX burns_by_start ON burns (started_at, id);"
    "CREATE TABLE schema_version (one_row BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (one_row),"
    " version INTEGER NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (1);",
    // 2: serial-number sequences, and a key per record that makes a
    // repeated write harmless.
    "ALTER TABLE burns ADD COLUMN serial_rule TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE burns ADD COLUMN record_uid TEXT;"
    "UPDATE burns SET record_uid = 'v1-' || id;"
    "CREATE UNIQUE INDEX burns_by_uid ON burns (record_uid);"
    "CREATE UNIQUE INDEX burns_serial_once ON burns (serial_rule, serial_value)"
    " WHERE serial_rule <> '';"
    "CREATE TABLE serial_sequences (rule TEXT PRIMARY KEY, last_value BIGINT NOT NULL);",
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kHistorySchemaVersion,
              "one migration per schema version");

struct ResultFree {
  void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// The first line of libpq's message, without its "ERROR:  " prefix.
std::string first_line(const char *message) {
  std::string text = message != nullptr ? message : "";
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (text.rfind("ERROR:  ", 0) == 0) text.erase(0, 8);
  return text;
}

// Class 22 (data exception) and 23 (integrity constraint) are the
// request's fault; anything else (a lost connection, a full disk, a
// shutdown, a lock) may pass.
StoreFailure failure_of(PGconn *conn, const PGresult *result) {
  if (PQstatus(conn) != CONNECTION_OK || result == nullptr) return StoreFailure::unavailable;
  const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (state != nullptr && (strncmp(state, "22", 2) == 0 || strncmp(state, "23", 2) == 0)) {
    return StoreFailure::rejected;
  }
  return StoreFailure::unavailable;
}

void ignore_notice(void *, const char *) {}

class PostgresStore final : public HistoryStore {
 public:
  explicit PostgresStore(PGconn *conn) : conn_(conn) {
    PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  }
  ~PostgresStore() override { PQfinish(conn_); }

  bool write(const std::vector<PendingWrite> &writes, StoreError *error) override {
    if (!command("BEGIN", "cannot store a burn", error)) return false;
    for (const PendingWrite &w : writes) {
      SqlStatement sql = w.kind == PendingWrite::append
                             ? sql_insert_record(kPostgresDialect, w.record, false)
                             : sql_complete_record(kPostgresDialect, w.record);
      if (!run(sql, PGRES_COMMAND_OK, "cannot store a burn", error)) return rollback();
    }
    return commit(error);
  }

  bool reserve_serial(const SerialSequence &rule, const BurnRecord &placeholder,
                      SerialReservation *out, StoreError *error) override {
    if (!store_check_serial_sequence(rule, error)) return false;
    if (!command("BEGIN", "cannot take a serial number", error)) return false;
    // The upsert locks the sequence's row until the commit: a second
    // reservation of the same key waits here and then sees this one's value.
    int64_t value = 0;
    if (!run_for_integer(sql_next_serial(kPostgresDialect, rule.key, rule.first, rule.step), &value,
                         "cannot take a serial number", error)) {
      return rollback();
    }
    BurnRecord row = store_serial_placeholder(placeholder, rule, value);
    int64_t id = 0;
    if (!run_for_integer(sql_insert_record(kPostgresDialect, row, true), &id,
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
    Result result = exec(sql_select_rows(kPostgresDialect, filter, after, limit));
    if (!ok(result, PGRES_TUPLES_OK, "cannot read the burns", error)) return false;
    rows->resize(size_t(PQntuples(result.get())));
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      if (!read_row(result.get(), row, &(*rows)[size_t(row)], error)) return false;
    }
    return true;
  }

  bool totals(const HistoryFilter &filter, HistoryTotals *out, StoreError *error) override {
    Result result = exec(sql_select_totals(kPostgresDialect, filter));
    if (!ok(result, PGRES_TUPLES_OK, "cannot count the burns", error)) return false;
    int64_t *counts[] = {&out->burns, &out->successes, &out->errors, &out->cancelled};
    for (int column = 0; column < 4; ++column) {
      *counts[column] = strtoll(PQgetvalue(result.get(), 0, column), nullptr, 10);
    }
    return true;
  }

  bool find(int64_t id, BurnRecord *out, bool *found, StoreError *error) override {
    Result result = exec(sql_select_one(kPostgresDialect, id));
    if (!ok(result, PGRES_TUPLES_OK, "cannot read the burn", error)) return false;
    *found = PQntuples(result.get()) > 0;
    return !*found || read_row(result.get(), 0, out, error);
  }

  // Reads through a cursor, a few thousand rows at a time: memory stays
  // bounded, and far fewer results are made than one per row.
  bool each(const HistoryFilter &filter, const std::function<bool(const BurnRecord &)> &visit,
            StoreError *error) override {
    const char *what = "cannot read the burns";
    SqlStatement sql = sql_select_rows(kPostgresDialect, filter, nullptr, 0);
    sql.text = "DECLARE burns_out NO SCROLL CURSOR FOR " + sql.text;
    if (!command("BEGIN", what, error)) return false;
    if (!run(sql, PGRES_COMMAND_OK, what, error)) return rollback();
    BurnRecord record;
    for (;;) {
      Result batch(PQexec(conn_, "FETCH 2000 FROM burns_out"));
      if (!ok(batch, PGRES_TUPLES_OK, what, error)) return rollback();
      int rows = PQntuples(batch.get());
      for (int row = 0; row < rows; ++row) {
        if (!read_row(batch.get(), row, &record, error)) return rollback();
        if (!visit(record)) return commit(error);
      }
      if (rows == 0) return commit(error);
    }
  }

  // Brings the schema to this program's version, in one transaction.
  bool ensure_schema(StoreOpenMode mode, StoreError *error) {
    const char *what = "cannot prepare the history database";
    if (!command("BEGIN", what, error)) return false;
    if (!command(kMigrationLock, what, error)) return rollback();
    int version = 0;
    if (!read_version(&version, error)) return rollback();
    if (version == kHistorySchemaVersion) return commit(error);
    rollback_quietly();
    if (version > kHistorySchemaVersion) {
      return store_fail(error, StoreFailure::incompatible, store_too_new_message(version), "");
    }
    if (version == 0 && mode == StoreOpenMode::existing) {
      return store_fail(error, StoreFailure::missing, "the database holds no burn history", "");
    }
    if (!command("BEGIN", what, error)) return false;
    if (!command(kMigrationLock, what, error) || !read_version(&version, error)) return rollback();
    for (int next = version + 1; next <= kHistorySchemaVersion; ++next) {
      if (!command(kMigrations[next - 1], what, error)) return rollback();
    }
    std::string set_version =
        "UPDATE schema_version SET version = " + std::to_string(kHistorySchemaVersion);
    if (version < kHistorySchemaVersion && !command(set_version.c_str(), what, error)) {
      return rollback();
    }
    return commit(error);
  }

 private:
  // The parameter texts of a statement, alive as long as this is.
  class Params {
   public:
    explicit Params(const std::vector<SqlParam> &params) {
      for (const SqlParam &p : params) texts_.push_back(p.is_integer ? std::to_string(p.integer) : p.text);
      for (const std::string &text : texts_) pointers_.push_back(text.c_str());
    }
    int count() const { return int(pointers_.size()); }
    const char *const *values() const { return pointers_.data(); }

   private:
    std::vector<std::string> texts_;
    std::vector<const char *> pointers_;
  };

  Result exec(const SqlStatement &sql) {
    Params params(sql.params);
    return Result(PQexecParams(conn_, sql.text.c_str(), params.count(), nullptr, params.values(),
                               nullptr, nullptr, 0));
  }

  bool ok(const Result &result, ExecStatusType wanted, const char *what, StoreError *error) {
    if (result != nullptr && PQresultStatus(result.get()) == wanted) return true;
    const char *message =
        result != nullptr ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_);
    if (message == nullptr || message[0] == '\0') message = PQerrorMessage(conn_);
    return store_fail(error, failure_of(conn_, result.get()), what, first_line(message));
  }

  // A statement without parameters whose rows, if any, are not wanted.
  bool command(const char *sql, const char *what, StoreError *error) {
    Result result(PQexec(conn_, sql));
    if (result != nullptr && PQresultStatus(result.get()) == PGRES_TUPLES_OK) return true;
    return ok(result, PGRES_COMMAND_OK, what, error);
  }

  bool run(const SqlStatement &sql, ExecStatusType wanted, const char *what, StoreError *error) {
    return ok(exec(sql), wanted, what, error);
  }

  bool run_for_integer(const SqlStatement &sql, int64_t *out, const char *what,
                       StoreError *error) {
    Result result = exec(sql);
    if (!ok(result, PGRES_TUPLES_OK, what, error)) return false;
    if (PQntuples(result.get()) != 1) {
      return store_fail(error, StoreFailure::unavailable, what, "no row came back");
    }
    *out = strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
    return true;
  }

  bool commit(StoreError *error) {
    if (command("COMMIT", "cannot commit", error)) return true;
    rollback_quietly();
    return false;
  }

  // Ends a failed transaction; the caller's error stays as it was.
  bool rollback() {
    rollback_quietly();
    return false;
  }

  void rollback_quietly() {
    if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
  }

  bool read_version(int *version, StoreError *error) {
    const char *what = "cannot read the schema version";
    // Read from the catalog with this statement's snapshot: a name lookup
    // (to_regclass) could still answer from before the lock was granted,
    // and miss the tables another program has just made.
    Result exists(PQexec(conn_,
                         "SELECT bool_or(c.relname = 'schema_version'), bool_or(c.relname = 'burns')"
                         " FROM pg_catalog.pg_class c"
                         " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                         " WHERE n.nspname = current_schema()"
                         " AND c.relname IN ('schema_version', 'burns')"));
    if (!ok(exists, PGRES_TUPLES_OK, what, error)) return false;
    bool has_version = PQgetvalue(exists.get(), 0, 0)[0] == 't';
    bool has_burns = PQgetvalue(exists.get(), 0, 1)[0] == 't';
    if (!has_version) {
      *version = 0;
      if (!has_burns) return true;
      return store_fail(error, StoreFailure::incompatible,
                        "a table \"burns\" of another program is in the way", "");
    }
    Result result(PQexec(conn_, "SELECT version FROM schema_version"));
    if (!ok(result, PGRES_TUPLES_OK, what, error)) return false;
    *version = PQntuples(result.get()) > 0 ? atoi(PQgetvalue(result.get(), 0, 0)) : 0;
    return true;
  }

  bool read_row(const PGresult *result, int row, BurnRecord *record, StoreError *error) {
    auto column_text = [result, row](int column, std::string_view *text) {
      if (PQgetisnull(result, row, column)) return false;
      *text = std::string_view(PQgetvalue(result, row, column),
                               size_t(PQgetlength(result, row, column)));
      return true;
    };
    return store_read_row(column_text, record, error);
  }

  PGconn *conn_;
};

}  // namespace

std::unique_ptr<HistoryStore> postgres_store_open(const std::string &uri, StoreOpenMode mode,
                                                  StoreError *error) {
  // The defaults come before the URI, which may override them; the client
  // encoding comes after it, as the texts are always UTF-8.
  const char *keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                        nullptr};
  const char *values[] = {"10", "zon_gui", uri.c_str(), "UTF8", nullptr};
  PGconn *conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    store_fail(error, StoreFailure::unavailable, "cannot connect to the history database",
               first_line(conn != nullptr ? PQerrorMessage(conn) : "out of memory"));
    PQfinish(conn);
    return nullptr;
  }
  auto store = std::make_unique<PostgresStore>(conn);
  if (!store->ensure_schema(mode, error)) return nullptr;
  return store;
}
