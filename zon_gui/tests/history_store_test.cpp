// The history store on both engines, a SQLite file and a real PostgreSQL
// server: records read back whole, pages newest first without gaps, filters
// and totals, streaming, the schema version (set, upgraded from a
// hand-made version 1, a newer one refused untouched), and serial numbers
// that two connections reserving at once never share.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "history_store.h"
#include "history_test_support.h"

namespace {

using namespace historytest;
using namespace std::string_literals;

// gtest appends the returned text to the test name, as in
// Engines/StoreTest.RecordsReadBackWhole/sqlite. It must stay unique per engine and hold nothing
// but letters, digits and underscores.
std::string engine_name(const ::testing::TestParamInfo<HistoryEngine> &info) {
  return info.param == HistoryEngine::sqlite ? "sqlite" : "postgresql";
}

// Runs SQL on the database behind `location` outside the store, as another
// program (or a person with a shell) would. Returns the first column of the
// first row, or "" when there is none.
std::string raw_sql(const HistoryLocation &location, const std::string &sql) {
  std::string value;
  if (location.engine == HistoryEngine::sqlite) {
    sqlite3 *db = nullptr;
    sqlite3_open(location.target.c_str(), &db);
    // Waits up to ten seconds for a lock held by another connection instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    // sqlite3_exec takes a plain C function pointer, so the lambda captures nothing and gets
    // `value` through the void pointer. It runs once per row and keeps the first value that is
    // neither NULL nor empty; returning 0 lets the statement run on, while any other value would
    // abort it.
    auto first = [](void *out, int columns, char **values, char **) {
      auto *text = static_cast<std::string *>(out);
      if (text->empty() && columns > 0 && values[0] != nullptr) *text = values[0];
      return 0;
    };
    char *message = nullptr;
    // sqlite3_exec runs a whole string of statements separated by semicolons, which the version 1
    // script below depends on.
    if (sqlite3_exec(db, sql.c_str(), first, &value, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "");
    }
    sqlite3_free(message);
    sqlite3_close(db);
  } else {
    PGconn *conn = PQconnectdb(location.target.c_str());
    // PQexec also accepts several statements at once and returns the result of the last one. After
    // a failed connection it returns null, which PQresultStatus reports as a fatal error, so that
    // case reaches the failure branch too.
    PGresult *result = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
    } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      // The text belongs to `result`, so it is copied before PQclear frees it. An SQL NULL reads
      // as an empty string here.
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    PQfinish(conn);
  }
  return value;
}

// Runs its tests against the engine given as the parameter. gtest builds a new fixture for each
// test, so `location_` starts with no history behind it and `uids_` starts again at zero.
class StoreTest : public ::testing::TestWithParam<HistoryEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == HistoryEngine::postgresql) {
      PgTestServer &server = pg_test_server();
      // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body. A machine without
      // a usable server therefore reports skipped tests, not failed ones.
      if (!server.available()) GTEST_SKIP() << server.reason();
      location_ = server.new_database();
    } else {
      // The two directories below the scratch directory do not exist yet, so a successful open in
      // create mode shows that the store makes them as well.
      location_ = sqlite_location(dir_ / "state/zon_gui/history.db");
    }
  }

  // A failed open is recorded as a non-fatal failure and still returns null. Callers have to
  // follow with ASSERT_NE before they use the pointer.
  std::unique_ptr<HistoryStore> open(StoreOpenMode mode = StoreOpenMode::create) {
    StoreError error;
    std::unique_ptr<HistoryStore> store = HistoryStore::open(location_, mode, &error);
    EXPECT_NE(store, nullptr) << error.message;
    return store;
  }

  // Stores `records` in one transaction, each with its own record_uid.
  void store_all(HistoryStore &store, std::vector<BurnRecord> records) {
    std::vector<PendingWrite> writes;
    for (BurnRecord &r : records) {
      PendingWrite w;
      // The store keeps one row per record_uid, so a repeated value would silently drop a record.
      // The counter belongs to the fixture, so a second store_all in the same test continues with
      // fresh values: uid-1 and uid-2, then uid-3.
      r.record_uid = "uid-" + std::to_string(++uids_);
      w.record = r;
      writes.push_back(w);
    }
    StoreError error;
    // ASSERT_TRUE leaves this helper but not the calling test, which goes on and then fails on its
    // own row counts.
    ASSERT_TRUE(store.write(writes, &error)) << error.message;
  }

  // Collects rows in the order the store streams them, newest first. If the read fails, the
  // failure is recorded and the rows delivered up to then are returned.
  std::vector<BurnRecord> all_rows(HistoryStore &store, const HistoryFilter &filter = {}) {
    std::vector<BurnRecord> rows;
    StoreError error;
    EXPECT_TRUE(store.each(filter, [&](const BurnRecord &r) {
      rows.push_back(r);
      return true;
    }, &error)) << error.message;
    return rows;
  }

  ScratchDir dir_;
  HistoryLocation location_;
  int uids_ = 0;
};

// Walks the columns by number through burn_record_field, so a column added below BURN_COLUMN_COUNT
// is compared without a change here. The id is skipped because the store assigns it, and the
// expected record never had one.
void expect_same_record(const BurnRecord &a, const BurnRecord &b) {
  for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
    if (column == COL_ID) continue;
    BurnField x = burn_record_field(a, column);
    BurnField y = burn_record_field(b, column);
    EXPECT_EQ(x.is_integer, y.is_integer) << burn_column_name(column);
    EXPECT_EQ(x.integer, y.integer) << burn_column_name(column);
    EXPECT_EQ(x.text, y.text) << burn_column_name(column);
  }
}

TEST_P(StoreTest, RecordsReadBackWhole) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  // Starts one minute after `plain` but is stored second in the same batch, so the order read back
  // cannot come from the order of writing by chance.
  BurnRecord odd = sample_record(minute(1), 3, 17);
  odd.source = BurnSource::multi;
  odd.operation = BurnOperation::erase;
  odd.evk.product = "EVK \"quoted\", with comma";
  odd.evk.serial = "";
  // The byte \xe9 followed by a slash is not valid UTF-8, while \x01 is valid but unprintable. The
  // s suffix makes the literal a std::string.
  odd.image_path = "/images/caf\xe9/fw\x01.bin"s;
  // 5 * 2^30 + 3 is 5368709123, more than even an unsigned 32-bit column or variable could hold.
  odd.image_size = (int64_t(5) << 30) + 3;  // beyond 32 bits
  odd.result = BurnResult::cancelled;
  odd.cause = "Error (cancelled)";
  odd.exit_status = -1;
  odd.output_tail = std::string("line 1\r\nline 2\n\xff\xfe raw\n");
  // Has to run before the record is stored and compared. It replaces the invalid byte in the path
  // with the four characters \xe9 and leaves the control byte \x01 alone, as the next check shows.
  burn_record_make_valid(&odd);
  EXPECT_EQ(odd.image_path, "/images/caf\\xe9/fw\x01.bin");
  BurnRecord plain = sample_record(minute(0));
  store_all(*store, {plain, odd});

  std::vector<BurnRecord> rows = all_rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  expect_same_record(rows[0], odd);
  expect_same_record(rows[1], plain);
  // history_text_bytes reverses the escaping, so the path's original bytes can be recovered from
  // the stored text.
  EXPECT_EQ(history_text_bytes(rows[0].image_path), "/images/caf\xe9/fw\x01.bin"s);

  BurnRecord found;
  bool present = false;
  StoreError error;
  ASSERT_TRUE(store->find(rows[0].id, &found, &present, &error)) << error.message;
  ASSERT_TRUE(present);
  expect_same_record(found, odd);
  // No row has this id. find still returns true, because a missing row is an answer and not an
  // error; `present` carries the difference.
  ASSERT_TRUE(store->find(rows[0].id + 1000, &found, &present, &error)) << error.message;
  EXPECT_FALSE(present);
}

TEST_P(StoreTest, ARecordWrittenTwiceIsStoredOnce) {
  // A write repeated after a connection was lost in its commit.
  auto store = open();
  ASSERT_NE(store, nullptr);
  PendingWrite w;
  w.record = sample_record(minute(0));
  w.record.record_uid = "same-uid";
  StoreError error;
  ASSERT_TRUE(store->write({w}, &error)) << error.message;
  // Covers two repeats at once: a record already committed by the previous call, and the same
  // record twice within one transaction. Both must report success, or a caller retrying after a
  // lost connection would never finish.
  ASSERT_TRUE(store->write({w, w}, &error)) << error.message;
  EXPECT_EQ(all_rows(*store).size(), 1u);
}

TEST_P(StoreTest, PagesComeNewestFirstWithoutGapsOrRepeats) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  // The loop gives three records to each of 150 minutes, because i / 3 is the same for three
  // values of i in a row.
  std::vector<BurnRecord> records;
  // Several burns start in the same millisecond: the id orders them.
  for (int i = 0; i < 450; ++i) records.push_back(sample_record(minute(i / 3), 1 + i % 4, i));
  // Shuffling separates the order of the ids from the order of the start times, so paging by id
  // alone would fail. The fixed seed repeats the same order on each run.
  std::shuffle(records.begin(), records.end(), std::mt19937(7));
  store_all(*store, records);

  std::vector<BurnRecord> paged;
  PageCursor cursor;
  StoreError error;
  // The expected pages hold 200, 200 and 50 rows, and the fourth is empty and ends the loop. The
  // bound of ten stops a store that keeps returning the same page, and the size check below then
  // fails.
  for (int pages = 0; pages < 10; ++pages) {
    std::vector<BurnRecord> rows;
    // A null cursor asks for the newest page; afterwards the cursor names the last row already
    // seen.
    ASSERT_TRUE(store->page({}, paged.empty() ? nullptr : &cursor, 200, &rows, &error))
        << error.message;
    if (rows.empty()) break;
    EXPECT_LE(rows.size(), 200u);
    paged.insert(paged.end(), rows.begin(), rows.end());
    // Both values are needed. The first 200 rows are 66 whole minutes, 149 down to 84, and two of
    // the three rows of minute 83. A cursor holding just the time would either skip the third row
    // or return the first two again.
    cursor = {rows.back().started_at, rows.back().id};
  }
  ASSERT_EQ(paged.size(), 450u);
  std::set<int64_t> ids;
  for (size_t i = 0; i < paged.size(); ++i) {
    ids.insert(paged[i].id);
    if (i == 0) continue;
    const BurnRecord &newer = paged[i - 1];
    const BurnRecord &older = paged[i];
    // The order must be strict: equal start times need falling ids. Together with 450 rows and 450
    // distinct ids, this leaves no room for a gap or a repeat.
    EXPECT_TRUE(newer.started_at > older.started_at ||
                (newer.started_at == older.started_at && newer.id > older.id))
        << "row " << i;
  }
  EXPECT_EQ(ids.size(), 450u);
}

TEST_P(StoreTest, FiltersAndTotalsSelectTheSameRows) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  // Rows 0..11, one minute apart; the texts differ so that each filter
  // below selects a known set.
  std::vector<BurnRecord> records;
  // Bus runs 1, 2, 3 and repeats, and the address is 10 + i. Row 2 is therefore the one at 3:12,
  // and row 11 has address 21 and so the serial SN-21.
  for (int i = 0; i < 12; ++i) {
    BurnRecord r = sample_record(minute(i), 1 + i % 3, 10 + i);
    r.image_path = i % 2 ? "/fw/Blinky.bin" : "/fw/boot loader.bin";
    r.chip = i < 6 ? "QN40" : "RM7";
    r.evk.product = i == 4 ? "Special EVK" : "Vantor EVK";
    // Errors are rows 0, 4 and 8, cancelled ones are 1, 5 and 9, and the other six are successes.
    r.result = i % 4 == 0 ? BurnResult::error : i % 4 == 1 ? BurnResult::cancelled : BurnResult::success;
    records.push_back(r);
  }
  store_all(*store, records);
  // Finds a row's number by its start time, which is unique here because the rows are a minute
  // apart. An unknown row gives -1, which is in no expected set and so fails the comparison.
  auto index_of = [&](const BurnRecord &r) {
    for (int i = 0; i < 12; ++i) if (records[i].started_at == r.started_at) return i;
    return -1;
  };
  HistoryFilter errors_only;
  errors_only.result = BurnResult::error;
  HistoryFilter window;
  window.from_utc = minute(3);
  window.to_utc = minute(7);
  // The window leaves rows 3 to 6, the text leaves 3 and 5, and row 5 is cancelled, so row 3 alone
  // remains. This shows that the conditions are joined with AND.
  HistoryFilter combined = window;
  combined.text = "BLINKY";
  combined.result = BurnResult::success;

  struct Row {
    const char *what;
    HistoryFilter filter;
    std::set<int> expected;
  };
  auto text = [](const char *t) {
    HistoryFilter f;
    f.text = t;
    return f;
  };
  // The expected sets are written out by hand from the loop above, so changing a record there
  // means changing them here. The row with a single quote would fail with an SQL error if the text
  // were pasted into the statement unescaped.
  const Row rows[] = {
      {"everything", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"image path, any case", text("blinky"), {1, 3, 5, 7, 9, 11}},
      {"chip", text("rm7"), {6, 7, 8, 9, 10, 11}},
      {"EVK product", text("special"), {4}},
      {"EVK serial", text("sn-21"), {11}},
      {"EVK bus:address", text("3:12"), {2}},
      {"no match", text("nothing like it"), {}},
      {"a quote is only text", text("'"), {}},
      {"result", errors_only, {0, 4, 8}},
      {"from inclusive, to exclusive", window, {3, 4, 5, 6}},
      {"all together", combined, {3}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::set<int> got;
    // Counted from the streamed rows and compared with what totals() returns, so that the two ways
    // of applying a filter cannot drift apart.
    HistoryTotals expected_totals;
    for (const BurnRecord &r : all_rows(*store, row.filter)) {
      got.insert(index_of(r));
      ++expected_totals.burns;
      if (r.result == BurnResult::success) ++expected_totals.successes;
      if (r.result == BurnResult::error) ++expected_totals.errors;
      if (r.result == BurnResult::cancelled) ++expected_totals.cancelled;
    }
    EXPECT_EQ(got, row.expected);
    HistoryTotals totals;
    StoreError error;
    ASSERT_TRUE(store->totals(row.filter, &totals, &error)) << error.message;
    // Compared with the handwritten set instead of the streamed count, so a mistake shared by both
    // queries would still show.
    EXPECT_EQ(totals.burns, int64_t(row.expected.size()));
    EXPECT_EQ(totals.successes, expected_totals.successes);
    EXPECT_EQ(totals.errors, expected_totals.errors);
    EXPECT_EQ(totals.cancelled, expected_totals.cancelled);
  }
}

TEST_P(StoreTest, StreamingStopsWhenAskedAndTheStoreGoesOn) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  std::vector<BurnRecord> records;
  for (int i = 0; i < 300; ++i) records.push_back(sample_record(minute(i)));
  store_all(*store, records);
  int visited = 0;
  StoreError error;
  // The callback returns false on its third call, and each() still returns true: stopping early is
  // not a failure.
  ASSERT_TRUE(store->each({}, [&](const BurnRecord &) { return ++visited < 3; }, &error))
      << error.message;
  EXPECT_EQ(visited, 3);
  // The connection is usable again at once.
  HistoryTotals totals;
  // 297 rows were never visited. If the store left its query half read, the next one on the same
  // connection could fail or see the wrong state.
  ASSERT_TRUE(store->totals({}, &totals, &error)) << error.message;
  EXPECT_EQ(totals.burns, 300);
}

TEST_P(StoreTest, SchemaVersionIsSetAndANewerOneIsRefusedUntouched) {
  {
    // The inner block closes the store before raw_sql looks at the database and changes its
    // version.
    auto store = open();
    ASSERT_NE(store, nullptr);
    store_all(*store, {sample_record(minute(0))});
  }
  bool sqlite = GetParam() == HistoryEngine::sqlite;
  // SQLite keeps the version in the file header as user_version, while PostgreSQL keeps it in a
  // table of its own.
  EXPECT_EQ(raw_sql(location_, sqlite ? "PRAGMA user_version" : "SELECT version FROM schema_version"),
            std::to_string(kHistorySchemaVersion));
  raw_sql(location_, sqlite ? "PRAGMA user_version = 99" : "UPDATE schema_version SET version = 99");
  // Create mode must refuse as well: it may build a missing history, but not rebuild one that a
  // newer program wrote.
  for (StoreOpenMode mode : {StoreOpenMode::create, StoreOpenMode::existing}) {
    StoreError error;
    EXPECT_EQ(HistoryStore::open(location_, mode, &error), nullptr);
    EXPECT_EQ(error.failure, StoreFailure::incompatible);
    EXPECT_NE(error.message.find("newer"), std::string::npos) << error.message;
  }
  // The row and the number 99 are both still there, so neither refused open cleared the table or
  // wrote its own version back.
  EXPECT_EQ(raw_sql(location_, "SELECT count(*) FROM burns"), "1");
  EXPECT_EQ(raw_sql(location_, sqlite ? "PRAGMA user_version" : "SELECT version FROM schema_version"),
            "99");
}

// Version 1 as an earlier program left it: no serial_rule, no record_uid,
// no sequences. Written by hand here, as that program's file would be.
const char kVersionOneSqlite[] =
    "CREATE TABLE burns (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT NOT NULL,"
    " ended_at TEXT NOT NULL, station TEXT NOT NULL DEFAULT '', source TEXT NOT NULL,"
    " evk_bus INTEGER NOT NULL DEFAULT 0, evk_address INTEGER NOT NULL DEFAULT 0,"
    " evk_vid INTEGER NOT NULL DEFAULT 0, evk_pid INTEGER NOT NULL DEFAULT 0,"
    " evk_product TEXT NOT NULL DEFAULT '', evk_serial TEXT NOT NULL DEFAULT '',"
    " chip TEXT NOT NULL DEFAULT '', operation TEXT NOT NULL, address TEXT NOT NULL DEFAULT '',"
    " image_path TEXT NOT NULL DEFAULT '', image_size INTEGER NOT NULL DEFAULT 0,"
    " image_sha256 TEXT NOT NULL DEFAULT '', serial_value TEXT NOT NULL DEFAULT '',"
    " result TEXT NOT NULL, cause TEXT NOT NULL DEFAULT '', exit_status INTEGER NOT NULL DEFAULT -1,"
    " output_tail TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX burns_by_start ON burns (started_at, id);";
// Columns left out take their defaults and the ids are assigned in order. The upgrade row starts
// an hour after the download row, so it is read back first.
const char kVersionOneRows[] =
    "INSERT INTO burns (started_at, ended_at, station, source, chip, operation, image_path,"
    " image_size, result, cause, exit_status) VALUES"
    " ('2025-05-01T10:00:00.000Z', '2025-05-01T10:00:05.000Z', 'old', 'main', 'QN40', 'download',"
    "  '/old/fw.bin', 1024, 'success', 'Finish', 0),"
    " ('2025-05-01T11:00:00.000Z', '2025-05-01T11:00:05.000Z', 'old', 'upgrade', '', 'upgrade',"
    "  '/old/evk.bin', 2048, 'error', 'Upgrade Fail', 1);";

TEST_P(StoreTest, VersionOneIsUpgradedInPlace) {
  if (GetParam() == HistoryEngine::sqlite) {
    // SQLite creates a missing file but not the directories above it.
    std::filesystem::create_directories(dir_ / "state/zon_gui");
    raw_sql(location_, std::string(kVersionOneSqlite) + kVersionOneRows + "PRAGMA user_version = 1;");
  } else {
    std::string schema = kVersionOneSqlite;
    // The script is valid in both engines except for the id column, whose SQLite wording is
    // exactly 33 characters long. If that text in the script changes, the search string and the
    // count must change with it.
    schema.replace(schema.find("INTEGER PRIMARY KEY AUTOINCREMENT"), 33,
                   "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    // The primary key together with the CHECK allows one_row to be TRUE once, so the table can
    // never hold two versions.
    raw_sql(location_, schema + kVersionOneRows +
                           "CREATE TABLE schema_version (one_row BOOLEAN PRIMARY KEY DEFAULT TRUE"
                           " CHECK (one_row), version INTEGER NOT NULL);"
                           "INSERT INTO schema_version (version) VALUES (1);");
  }
  auto store = open();
  ASSERT_NE(store, nullptr);
  std::vector<BurnRecord> rows = all_rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].image_path, "/old/evk.bin");
  EXPECT_EQ(rows[0].operation, BurnOperation::upgrade);
  // Old rows get an empty text in the column that version 1 lacked.
  EXPECT_EQ(rows[0].serial_rule, "");
  EXPECT_EQ(rows[1].image_size, 1024);
  // The upgrade must give each old row its own record_uid, because a shared value would collide
  // with the rule of one row per uid.
  EXPECT_EQ(raw_sql(location_, "SELECT count(DISTINCT record_uid) FROM burns"), "2");
  // The upgraded history takes new records and serial numbers.
  store_all(*store, {sample_record(minute(0))});
  SerialReservation reservation;
  StoreError error;
  ASSERT_TRUE(store->reserve_serial({"lot-A", 7, 1}, sample_record(minute(1)), &reservation, &error))
      << error.message;
  // A key seen for the first time hands out its start value, 7. The reservation also adds a row,
  // so the count below is two old rows, one stored record and one serial row.
  EXPECT_EQ(reservation.value, 7);
  EXPECT_EQ(all_rows(*store).size(), 4u);
}

TEST_P(StoreTest, SerialValuesAreNeverHandedOutTwice) {
  // Two connections, as two processes (or two windows) would have, reserve
  // from the same sequence at the same time.
  const int kEach = 40;
  const SerialSequence rule{"board-serial", 1000, 5};
  // Each thread writes to its own index and the results are read after both joins, so no lock is
  // needed.
  std::vector<int64_t> values[2];
  std::vector<int64_t> row_ids[2];
  std::string failures[2];
  auto reserve_many = [&](int who) {
    StoreError error;
    // Each thread opens its own store on a location that holds nothing yet, so the two may also
    // race to create the schema.
    auto store = HistoryStore::open(location_, StoreOpenMode::create, &error);
    if (store == nullptr) {
      failures[who] = error.message;
      return;
    }
    for (int i = 0; i < kEach; ++i) {
      SerialReservation r;
      if (!store->reserve_serial(rule, sample_record(minute(i), 1, who), &r, &error)) {
        failures[who] = error.message;
        return;
      }
      values[who].push_back(r.value);
      row_ids[who].push_back(r.row_id);
    }
  };
  std::thread first(reserve_many, 0);
  std::thread second(reserve_many, 1);
  first.join();
  second.join();
  ASSERT_EQ(failures[0], "");
  ASSERT_EQ(failures[1], "");
  std::set<int64_t> all(values[0].begin(), values[0].end());
  all.insert(values[1].begin(), values[1].end());
  std::set<int64_t> expected;
  // Two times 40 reservations give 1000 to 1395 in steps of 5. A number handed out twice would
  // leave one of the 80 values missing, so comparing the sets finds both repeats and gaps.
  for (int i = 0; i < 2 * kEach; ++i) expected.insert(1000 + 5 * i);
  EXPECT_EQ(all, expected);
  // Each connection saw its own values rise.
  for (const auto &mine : values) EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));

  // Every value has its row, marked spent until completed.
  auto store = open();
  ASSERT_NE(store, nullptr);
  BurnRecord row;
  bool found = false;
  StoreError error;
  // Takes the fourth reservation of the second connection and reads it through a third one, so the
  // row must have been committed.
  ASSERT_TRUE(store->find(row_ids[1][3], &row, &found, &error)) << error.message;
  ASSERT_TRUE(found);
  EXPECT_EQ(row.operation, BurnOperation::serial);
  EXPECT_EQ(row.serial_rule, "board-serial");
  EXPECT_EQ(row.serial_value, std::to_string(values[1][3]));
  EXPECT_EQ(row.result, BurnResult::error);
  // The placeholder result is an error, so a program that dies between reserving and burning
  // leaves a visible record of the spent number.
  EXPECT_EQ(row.cause, kSerialPlaceholderCause);

  PendingWrite done;
  // A completion finds its row by id and brings just the outcome. serial_value stays unset in
  // `done`, and the last check shows that the stored value is not overwritten by it.
  done.kind = PendingWrite::complete;
  done.record.id = row.id;
  done.record.ended_at = minute(99);
  done.record.result = BurnResult::success;
  done.record.cause = "Finish";
  done.record.exit_status = 0;
  done.record.output_tail = "serial written\n";
  ASSERT_TRUE(store->write({done}, &error)) << error.message;
  ASSERT_TRUE(store->find(row.id, &row, &found, &error)) << error.message;
  EXPECT_EQ(row.result, BurnResult::success);
  EXPECT_EQ(row.cause, "Finish");
  EXPECT_EQ(row.ended_at, minute(99));
  EXPECT_EQ(row.serial_value, std::to_string(values[1][3]));
}

TEST_P(StoreTest, SerialRulesKeepTheirOwnSequencesAndBadRulesAreRefused) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  struct Row {
    SerialSequence rule;
    int64_t expected;  // 0: refused
  };
  // The rows run in order on one store and build on each other. Key a gives 1, 2 and 3, then 3 + 7
  // = 10, because the new step applies but the new start of 50 does not. Key b falls from 100 to
  // 90. A step of zero and an empty key are refused.
  const Row rows[] = {
      {{"a", 1, 1}, 1}, {{"a", 1, 1}, 2}, {{"b", 100, -10}, 100}, {{"a", 1, 1}, 3},
      {{"b", 100, -10}, 90}, {{"a", 50, 7}, 10},  // a known key keeps its last value
      {{"c", 1, 0}, 0}, {{"", 1, 1}, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.rule.key + " " + std::to_string(row.rule.step));
    SerialReservation r;
    StoreError error;
    bool ok = store->reserve_serial(row.rule, sample_record(minute(0)), &r, &error);
    // Zero can mark a refusal because none of the accepted rules in the table ever reaches it.
    if (row.expected == 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error.failure, StoreFailure::rejected);
    } else {
      ASSERT_TRUE(ok) << error.message;
      EXPECT_EQ(r.value, row.expected);
    }
  }
}

TEST_P(StoreTest, AReaderDoesNotCreateAHistory) {
  StoreError error;
  EXPECT_EQ(HistoryStore::open(location_, StoreOpenMode::existing, &error), nullptr);
  EXPECT_EQ(error.failure, StoreFailure::missing);
  if (GetParam() == HistoryEngine::sqlite) {
    // A plain sqlite3_open would create the file, so its absence shows that the reader did not
    // fall back to that.
    EXPECT_FALSE(std::filesystem::exists(location_.target));
  } else {
    // The database itself exists on the server, so the check is that the reader added no table to
    // it.
    EXPECT_EQ(raw_sql(location_, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
  }
  // Once a writer made it, the reader opens it.
  ASSERT_NE(open(), nullptr);
  EXPECT_NE(HistoryStore::open(location_, StoreOpenMode::existing, &error), nullptr)
      << error.message;
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest,
                         ::testing::Values(HistoryEngine::sqlite, HistoryEngine::postgresql),
                         engine_name);

// --- what only a file can be ---

TEST(SqliteFile, AFileOfAnotherKindIsNotADatabase) {
  ScratchDir dir;
  // The content lacks the header that a SQLite file begins with, and the file is not empty, so it
  // cannot pass for a new database either.
  write_file(dir / "history.db", std::string(8192, 'x'));
  StoreError error;
  EXPECT_EQ(HistoryStore::open(sqlite_location(dir / "history.db"), StoreOpenMode::create, &error),
            nullptr);
  EXPECT_EQ(error.failure, StoreFailure::not_a_database);
  EXPECT_EQ(read_file(dir / "history.db"), std::string(8192, 'x'));
}

TEST(SqliteFile, AnotherProgramsDatabaseIsLeftAlone) {
  ScratchDir dir;
  sqlite3 *db = nullptr;
  sqlite3_open((dir / "other.db").c_str(), &db);
  // user_version stays 0 here, just as in an empty file, so the version alone cannot tell this
  // database from a new one; the foreign table has to be noticed.
  sqlite3_exec(db, "CREATE TABLE contacts (name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  StoreError error;
  EXPECT_EQ(HistoryStore::open(sqlite_location(dir / "other.db"), StoreOpenMode::create, &error),
            nullptr);
  EXPECT_EQ(error.failure, StoreFailure::incompatible);
  sqlite3_open((dir / "other.db").c_str(), &db);
  int tables = 0;
  // sqlite_master has one row per table or index, so a count above one would mean that the refused
  // open had added something.
  sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", [](void *out, int, char **v, char **) {
    *static_cast<int *>(out) = atoi(v[0]);
    return 0;
  }, &tables, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(tables, 1);
}

TEST(SqliteFile, SetAsideRenamesTheFileAndItsJournals) {
  ScratchDir dir;
  for (const char *name : {"history.db", "history.db-wal", "history.db-shm"}) {
    // Each file contains its own name, so the checks below can tell which file ended up where.
    write_file(dir / name, name);
  }
  std::string error;
  std::string aside = history_set_aside(dir / "history.db", &error);
  ASSERT_FALSE(aside.empty()) << error;
  // rfind with position 0 tests whether the name begins with the prefix. The time stamp cannot be
  // predicted, so the next line compares just the length.
  EXPECT_EQ(aside.rfind(dir / "history.db.corrupt-", 0), 0u) << aside;
  EXPECT_EQ(aside.size(), (dir / "history.db.corrupt-20261216T214826Z").size());
  EXPECT_EQ(read_file(aside), "history.db");
  // SQLite looks for the journal under the database name plus -wal. It must therefore move with
  // the file, and one left behind would lie beside the next history.db.
  EXPECT_EQ(read_file(aside + "-wal"), "history.db-wal");
  EXPECT_FALSE(std::filesystem::exists(dir / "history.db"));
  EXPECT_FALSE(std::filesystem::exists(dir / "history.db-shm"));
}

}  // namespace
