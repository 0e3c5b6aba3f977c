// The history as CSV (RFC 4180: a header line of the column names, CRLF
// line ends, fields quoted when they hold a comma, a quote or a line end)
// or JSON (one array of objects keyed by the column names, integers as
// numbers), written as the rows are read, so that memory does not grow with
// the number of rows. No GTK; the thread that owns the store.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "burn_record.h"
#include "history_store.h"

enum class ExportFormat { csv, json };

// "csv" or "json"; false for anything else.
bool export_format_parse(std::string_view text, ExportFormat *out);

// Formats records into text, one piece at a time: begin(), any number of
// row(), end(). Each returns the text to append.
class ExportFormatter {
 public:
  explicit ExportFormatter(ExportFormat format) : format_(format) {}
  std::string begin() const;
  void row(const BurnRecord &record, std::string *out);
  std::string end() const;

 private:
  ExportFormat format_;
  bool first_row_ = true;
};

// One CSV field, quoted when it must be; the append form adds it to `out`.
std::string csv_field(std::string_view text);
void append_csv_field(std::string_view text, std::string *out);

// A JSON string literal with its quotes; bytes that are not UTF-8 are
// written as history_valid_text() writes them. The append form adds it to
// `out`.
std::string json_string(std::string_view text);
void append_json_string(std::string_view text, std::string *out);

// Writes every row `filter` selects from `store` to `out`, newest first.
// Returns true with `*rows` set (may be null); false with `error` set when
// the rows cannot be read or written.
bool history_export(HistoryStore &store, const HistoryFilter &filter, ExportFormat format,
                    FILE *out, int64_t *rows, std::string *error);

// history_export() into the file `path`, which is replaced only once the
// whole export is written (a temporary file beside it is renamed over it).
bool history_export_file(HistoryStore &store, const HistoryFilter &filter, ExportFormat format,
                         const std::string &path, int64_t *rows, std::string *error);
