// The statements both engines run, built once here with numbered
// placeholders in each engine's spelling, and their parameters beside them.
// Only the two engines include this file. No GTK; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "burn_record.h"
#include "history_query.h"

// How the engines differ in the statements they share.
struct SqlDialect {
  char placeholder;  // '?' (SQLite: ?1, ?2) or '$' (PostgreSQL: $1, $2)
  // printf form of "the first text holds the second", each a %s, matching
  // ASCII letters in either case; the second is already in lower case.
  const char *contains;
};

extern const SqlDialect kSqliteDialect;
extern const SqlDialect kPostgresDialect;

// One bound value: a text or an integer.
struct SqlParam {
  bool is_integer = false;
  int64_t integer = 0;
  std::string text;
};

// A statement and its parameters, in the order of their numbers.
struct SqlStatement {
  std::string text;
  std::vector<SqlParam> params;
};

// The exported columns of `burns`, in BurnColumn order, as a select list.
const std::string &sql_select_columns();

// The rows `filter` selects after `after` (null: from the newest), newest
// first, at most `limit` (<= 0: all).
SqlStatement sql_select_rows(const SqlDialect &dialect, const HistoryFilter &filter,
                             const PageCursor *after, int limit);

// One row: count, successes, errors, cancelled of what `filter` selects.
SqlStatement sql_select_totals(const SqlDialect &dialect, const HistoryFilter &filter);

// The row with `id`.
SqlStatement sql_select_one(const SqlDialect &dialect, int64_t id);

// Inserts `record` (its id left to the database) unless a row with its
// record_uid exists; "RETURNING id" is appended when `returning_id`.
SqlStatement sql_insert_record(const SqlDialect &dialect, const BurnRecord &record,
                               bool returning_id);

// The end of a reserved row: ended_at, result, cause, exit status and
// output tail of `record`, into the row `record.id`.
SqlStatement sql_complete_record(const SqlDialect &dialect, const BurnRecord &record);

// Takes the next value of a serial sequence, returning it: inserts `first`
// for a new key, else adds `step` to the last value.
SqlStatement sql_next_serial(const SqlDialect &dialect, const std::string &key, int64_t first,
                             int64_t step);

// The lower-case form the filter's text is matched in: ASCII letters only,
// as SQLite's lower() and PostgreSQL's lower() under the "C" collation.
std::string sql_ascii_lower(const std::string &text);
