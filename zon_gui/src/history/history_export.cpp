// CSV and JSON exports of the history, streamed.
#include "history_export.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace {

// Output is handed to stdio in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 16;

// A short count from fwrite is the failure seen here. Bytes that stdio accepted may still sit in
// its buffer, so history_export() flushes at the end to learn of later errors.
bool write_all(FILE *out, const std::string &text, std::string *error) {
  if (fwrite(text.data(), 1, text.size(), out) == text.size()) return true;
  if (error != nullptr) *error = std::string("cannot write the export: ") + g_strerror(errno);
  return false;
}

}  // namespace

// The match is exact and case-sensitive; on false `*out` keeps its old value.
bool export_format_parse(std::string_view text, ExportFormat *out) {
  if (text == "csv") {
    *out = ExportFormat::csv;
  } else if (text == "json") {
    *out = ExportFormat::json;
  } else {
    return false;
  }
  return true;
}

std::string csv_field(std::string_view text) {
  std::string out;
  append_csv_field(text, &out);
  return out;
}

void append_csv_field(std::string_view text, std::string *out) {
  // Text without these four characters goes out bare, and an empty text adds nothing. Otherwise
  // inner quotes are doubled: a"b,c becomes "a""b,c".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(text);
    return;
  }
  *out += '"';
  for (char c : text) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(text, &out);
  return out;
}

void append_json_string(std::string_view text, std::string *out) {
  // Stored texts are valid UTF-8 already; only another program's rows are not.
  std::string valid;
  // GLib's check with a length also rejects NUL bytes, so text holding one is converted too.
  // `valid` is declared outside this block because `text` goes on pointing into it.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    valid = history_valid_text(text);
    text = valid;
  }
  *out += '"';
  // Start of the bytes not yet copied. Plain bytes, including UTF-8 bytes from 0x80 up, are
  // appended as whole runs when an escape or the end is reached.
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out->append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (byte) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default: {
        char escape[8];
        snprintf(escape, sizeof escape, "\\u%04x", byte);
        *out += escape;
      }
    }
  }
  out->append(text.substr(plain_from));
  *out += '"';
}

std::string ExportFormatter::begin() const {
  if (format_ == ExportFormat::json) return "[";
  std::string header;
  for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
    if (column > 0) header += ',';
    header += burn_column_name(column);
  }
  return header + "\r\n";
}

void ExportFormatter::row(const BurnRecord &record, std::string *out) {
  bool json = format_ == ExportFormat::json;
  // The separator goes before a row, because a row cannot know whether it is the last. Two rows
  // give "[", a newline and an object, a comma, a newline and an object, then the "]" of end().
  if (json) *out += first_row_ ? "\n{" : ",\n{";
  first_row_ = false;
  for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
    if (column > 0) *out += ',';
    if (json) {
      *out += '"';
      *out += burn_column_name(column);
      *out += "\":";
    }
    BurnField field = burn_record_field(record, column);
    if (field.is_integer) {
      // A signed 64-bit value takes at most 20 characters. to_chars writes no NUL, so the append
      // goes by the end pointer.
      char digits[24];
      std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, field.integer);
      out->append(digits, end.ptr);
    } else if (json) {
      append_json_string(field.text, out);
    } else {
      append_csv_field(field.text, out);
    }
  }
  *out += json ? "}" : "\r\n";
}

std::string ExportFormatter::end() const {
  if (format_ == ExportFormat::csv) return std::string();
  // Without a row first_row_ is still true, and the whole document becomes "[]".
  return first_row_ ? "]\n" : "\n]\n";
}

bool history_export(HistoryStore &store, const HistoryFilter &filter, ExportFormat format,
                    FILE *out, int64_t *rows, std::string *error) {
  ExportFormatter formatter(format);
  std::string buffer = formatter.begin();
  int64_t count = 0;
  // Kept outside the callback so that a failed write is still known after each() returns;
  // write_all has set the error by then.
  bool written = true;
  StoreError store_error;
  bool read = store.each(
      filter,
      [&](const BurnRecord &record) {
        formatter.row(record, &buffer);
        ++count;
        // Checked after a whole row, so the buffer can pass the limit by part of a row, and memory
        // stays bounded by the limit plus one row.
        if (buffer.size() >= kFlushBytes) {
          written = write_all(out, buffer, error);
          buffer.clear();
        }
        return written;
      },
      &store_error);
  if (!read) {
    if (error != nullptr) *error = store_error.message;
    return false;
  }
  if (!written) return false;
  // Holds the rows since the last flush, or just the opening text when nothing was selected.
  buffer += formatter.end();
  if (!write_all(out, buffer, error)) return false;
  if (fflush(out) != 0) {
    if (error != nullptr) *error = std::string("cannot write the export: ") + g_strerror(errno);
    return false;
  }
  if (rows != nullptr) *rows = count;
  return true;
}

bool history_export_file(HistoryStore &store, const HistoryFilter &filter, ExportFormat format,
                         const std::string &path, int64_t *rows, std::string *error) {
  // In the target's directory, so the rename stays within one file system. g_mkstemp_full fills in
  // the X's in place, and from then on this string is the real file name.
  std::string temporary = path + ".partial-XXXXXX";
  // An export is an ordinary document: the umask decides who may read it.
  int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot create " + path + ": " + g_strerror(errno);
    return false;
  }
  FILE *out = fdopen(fd, "w");
  bool ok = out != nullptr && history_export(store, filter, format, out, rows, error);
  // Data is synced before the rename, so that the final name does not come to stand for contents
  // still missing on disk. An error from the export itself is kept.
  if (out != nullptr && fsync(fileno(out)) != 0 && ok) {
    ok = false;
    if (error != nullptr) *error = std::string("cannot write the export: ") + g_strerror(errno);
  }
  // fclose also closes `fd`; the plain close is for when fdopen gave no stream.
  if (out != nullptr ? fclose(out) != 0 : close(fd) != 0) ok = false;
  if (ok && g_rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    if (error != nullptr) *error = "cannot replace " + path + ": " + g_strerror(errno);
  }
  // After a failure the temporary file goes, and a file already at `path` stays as it was.
  if (!ok) g_unlink(temporary.c_str());
  return ok;
}
