// The two engines beneath HistoryStore, and what they share below the
// statements: the migration plan and the reading of a row. Only
// history_store.cpp and the engines include this file.
#pragma once

#include <memory>
#include <string>

#include "history_store.h"

// HistoryStore::open() for a SQLite file at `path`.
std::unique_ptr<HistoryStore> sqlite_store_open(const std::string &path, StoreOpenMode mode,
                                                StoreError *error);

// HistoryStore::open() for a PostgreSQL URI.
std::unique_ptr<HistoryStore> postgres_store_open(const std::string &uri, StoreOpenMode mode,
                                                  StoreError *error);

// The text of a store failure: "<what>: <reason>".
inline bool store_fail(StoreError *error, StoreFailure failure, const std::string &what,
                       const std::string &reason) {
  error->failure = failure;
  error->message = reason.empty() ? what : what + ": " + reason;
  return false;
}

// A row with a value its column cannot hold.
inline bool store_bad_value(int column, std::string_view text, StoreError *error) {
  return store_fail(error, StoreFailure::unavailable,
                    std::string("unexpected value in column ") + burn_column_name(column),
                    std::string(text.substr(0, 40)));
}

// Fills `record` from the texts of one row of sql_select_columns(), given
// one column at a time by `column_text(column, &text)` (false: SQL NULL,
// read as 0 or empty). `record` may hold the previous row: every column is
// set anew, and its texts keep their memory for the next row. False with
// `error` naming the column whose value is not one of its values.
template <class ColumnText>
bool store_read_row(ColumnText column_text, BurnRecord *record, StoreError *error) {
  for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
    std::string_view text;
    if (!column_text(column, &text)) text = burn_record_field(*record, column).is_integer ? "0" : "";
    if (!burn_record_set_field(record, column, text)) return store_bad_value(column, text, error);
  }
  record->record_uid.clear();
  return true;
}

// The message of a database that a newer program wrote.
std::string store_too_new_message(int version);

// The checks of a serial reservation both engines make before touching the
// database; false with `error` (rejected) when the rule cannot be used.
bool store_check_serial_sequence(const SerialSequence &rule, StoreError *error);

// The placeholder row of a reservation of `value` under `rule`.
BurnRecord store_serial_placeholder(const BurnRecord &tmpl, const SerialSequence &rule, int64_t value);
