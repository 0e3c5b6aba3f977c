// The shared statements. Every value, the filter's text included, is a
// parameter; only column names and fixed words are part of the text.
#include "history_sql.h"

#include <cstdio>

// A plain substring search instead of LIKE, so "%" and "_" in the user's text match themselves.
const SqlDialect kSqliteDialect = {'?', "instr(lower(%s), %s) > 0"};
// Without the "C" collation lower() could also change letters beyond ASCII in the column, while
// sql_ascii_lower() leaves them alone in the needle, and the two would no longer match.
const SqlDialect kPostgresDialect = {'$', "strpos(lower(%s COLLATE \"C\"), %s) > 0"};

namespace {

// The columns the free text is looked for in.
const char *const kTextColumns[] = {
    "image_path",
    "evk_product",
    "evk_serial",
    "(evk_bus || ':' || evk_address)",
    "chip",
};

// Builds a statement, numbering the parameters as they are added.
class Builder {
 public:
  // Only a reference is kept, so `dialect` must outlive the builder.
  explicit Builder(const SqlDialect &dialect) : dialect_(dialect) {}

  Builder &sql(const std::string &text) {
    statement_.text += text;
    return *this;
  }

  // Adds a parameter and returns its placeholder.
  std::string text(const std::string &value) {
    SqlParam param;
    param.text = value;
    return add(std::move(param));
  }
  std::string integer(int64_t value) {
    SqlParam param;
    param.is_integer = true;
    param.integer = value;
    return add(std::move(param));
  }
  // The text is copied into the parameter, so the finished statement does not depend on the
  // record.
  std::string field(const BurnField &field) {
    return field.is_integer ? integer(field.integer) : text(std::string(field.text));
  }

  // The last call on a builder: it moves the statement out.
  SqlStatement take() { return std::move(statement_); }

 private:
  // The number is the count after the push, so the first parameter is ?1 or $1. Each placeholder
  // names its own parameter, so calls joined in one expression stay correct in whatever order they
  // are evaluated.
  std::string add(SqlParam param) {
    statement_.params.push_back(std::move(param));
    return dialect_.placeholder + std::to_string(statement_.params.size());
  }

  const SqlDialect &dialect_;
  SqlStatement statement_;
};

// `needle` is a placeholder such as ?1, not the user's text. The result is cut at 159 characters,
// so column expressions must stay short; the longest in kTextColumns has 31.
std::string contains(const SqlDialect &dialect, const char *column, const std::string &needle) {
  char text[160];
  snprintf(text, sizeof text, dialect.contains, column, needle.c_str());
  return text;
}

// " WHERE ..." for `filter` and `after`, or nothing when neither limits.
void add_where(Builder &b, const SqlDialect &dialect, const HistoryFilter &filter,
               const PageCursor *after) {
  std::vector<std::string> terms;
  if (!filter.text.empty()) {
    // Bound once and used in every term: "SPI" becomes the one parameter "spi", and all the
    // columns are compared with the same ?1.
    std::string needle = b.text(sql_ascii_lower(filter.text));
    std::string any = "(";
    for (const char *column : kTextColumns) {
      if (any.size() > 1) any += " OR ";
      any += contains(dialect, column, needle);
    }
    // The parentheses keep the OR chain together when further terms are joined to it with AND.
    terms.push_back(any + ")");
  }
  if (filter.result) terms.push_back("result = " + b.text(burn_result_text(*filter.result)));
  if (!filter.from_utc.empty()) terms.push_back("started_at >= " + b.text(filter.from_utc));
  // The upper bound is exclusive and the lower one inclusive, so two adjoining ranges share no
  // row.
  if (!filter.to_utc.empty()) terms.push_back("started_at < " + b.text(filter.to_utc));
  if (after != nullptr) {
    // Continues below the last row already read, in the order sql_select_rows() sorts by. After
    // the row (T, 57) come the rows at T with an id below 57, then those older than T. Comparing
    // the time alone would skip or repeat rows that share it.
    std::string at = b.text(after->started_at);
    terms.push_back("(started_at < " + at + " OR (started_at = " + at +
                    " AND id < " + b.integer(after->id) + "))");
  }
  for (size_t i = 0; i < terms.size(); ++i) b.sql(i == 0 ? " WHERE " : " AND ").sql(terms[i]);
}

}  // namespace

// Built on the first call and kept; C++ makes that initialisation safe between threads.
const std::string &sql_select_columns() {
  static const std::string columns = [] {
    std::string list;
    for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
      if (column > 0) list += ", ";
      list += burn_column_name(column);
    }
    return list;
  }();
  return columns;
}

SqlStatement sql_select_rows(const SqlDialect &dialect, const HistoryFilter &filter,
                             const PageCursor *after, int limit) {
  Builder b(dialect);
  b.sql("SELECT " + sql_select_columns() + " FROM burns");
  add_where(b, dialect, filter, after);
  // The id settles the order of rows with equal times. The cursor condition in add_where() relies
  // on exactly this order, so both must change together.
  b.sql(" ORDER BY started_at DESC, id DESC");
  if (limit > 0) b.sql(" LIMIT " + b.integer(limit));
  return b.take();
}

SqlStatement sql_select_totals(const SqlDialect &dialect, const HistoryFilter &filter) {
  Builder b(dialect);
  // sum() over no rows is NULL, which coalesce turns into 0; count(*) is 0 by itself.
  b.sql("SELECT count(*),"
        " coalesce(sum(CASE WHEN result = 'success' THEN 1 ELSE 0 END), 0),"
        " coalesce(sum(CASE WHEN result = 'error' THEN 1 ELSE 0 END), 0),"
        " coalesce(sum(CASE WHEN result = 'cancelled' THEN 1 ELSE 0 END), 0)"
        " FROM burns");
  add_where(b, dialect, filter, nullptr);
  return b.take();
}

SqlStatement sql_select_one(const SqlDialect &dialect, int64_t id) {
  Builder b(dialect);
  b.sql("SELECT " + sql_select_columns() + " FROM burns WHERE id = " + b.integer(id));
  return b.take();
}

SqlStatement sql_insert_record(const SqlDialect &dialect, const BurnRecord &record,
                               bool returning_id) {
  Builder b(dialect);
  std::string names;
  std::string values;
  for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
    // The database assigns the id.
    if (column == COL_ID) continue;
    names += std::string(burn_column_name(column)) + ", ";
    values += b.field(burn_record_field(record, column)) + ", ";
  }
  // Both lists end in ", ", which record_uid and its value complete. On a conflict nothing is
  // inserted and RETURNING yields no row, so an empty result means the record was stored before.
  b.sql("INSERT INTO burns (" + names + "record_uid) VALUES (" + values + b.text(record.record_uid) +
        ") ON CONFLICT (record_uid) DO NOTHING");
  if (returning_id) b.sql(" RETURNING id");
  return b.take();
}

SqlStatement sql_complete_record(const SqlDialect &dialect, const BurnRecord &record) {
  Builder b(dialect);
  b.sql("UPDATE burns SET ended_at = " + b.text(record.ended_at));
  b.sql(", result = " + b.text(burn_result_text(record.result)));
  b.sql(", cause = " + b.text(record.cause));
  b.sql(", exit_status = " + b.integer(record.exit_status));
  b.sql(", output_tail = " + b.text(record.output_tail));
  // An id that no row has makes the update change nothing, without an SQL error.
  b.sql(" WHERE id = " + b.integer(record.id));
  return b.take();
}

// One statement both creates and advances the sequence, so no other connection can come between
// reading and writing. With first 100 and step 5 it returns 100, 105, 110; `first` has no effect
// once the key has its row.
SqlStatement sql_next_serial(const SqlDialect &dialect, const std::string &key, int64_t first,
                             int64_t step) {
  Builder b(dialect);
  b.sql("INSERT INTO serial_sequences (rule, last_value) VALUES (" + b.text(key) + ", " +
        b.integer(first) + ") ON CONFLICT (rule) DO UPDATE SET last_value = " +
        "serial_sequences.last_value + " + b.integer(step) + " RETURNING last_value");
  return b.take();
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged.
std::string sql_ascii_lower(const std::string &text) {
  std::string lower = text;
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower;
}
