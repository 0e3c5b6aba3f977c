// The burn record's texts, columns and text rules.
#include "burn_record.h"

#include <glib.h>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace {

// The enum's integer value is the index, so each table must keep the order of its enum in
// burn_record.h: BurnResult::cancelled is 2 and gives "cancelled". Parsing reads the same tables,
// so the two directions cannot drift apart.
const char *const kSourceTexts[] = {"main", "multi", "upgrade", "batch"};
const char *const kOperationTexts[] = {"download", "write", "erase", "serial", "upgrade"};
const char *const kResultTexts[] = {"success", "error", "cancelled"};

// In the order of BurnColumn. The compiler refuses a name too many, but one too few would leave a
// null pointer at the end.
const char *const kColumnNames[BURN_COLUMN_COUNT] = {
    "id",          "started_at",   "ended_at",     "station",      "source",
    "evk_bus",     "evk_address",  "evk_vid",      "evk_pid",      "evk_product",
    "evk_serial",  "chip",         "operation",    "address",      "image_path",
    "image_size",  "image_sha256", "serial_rule",  "serial_value", "result",
    "cause",       "exit_status",  "output_tail",
};

// The index of the matching text becomes the enum value. The match is exact, so "Main" is refused;
// N comes from the table itself, so a longer table needs no change here.
template <class Enum, size_t N>
bool parse_enum(std::string_view text, const char *const (&texts)[N], Enum *out) {
  for (size_t i = 0; i < N; ++i) {
    if (text == texts[i]) {
      *out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

BurnField integer_field(int64_t value) {
  BurnField field;
  field.is_integer = true;
  field.integer = value;
  return field;
}

// Keeps a view, not a copy: the text given must outlive the field.
BurnField text_field(std::string_view text) {
  BurnField field;
  field.text = text;
  return field;
}

// Decimal integers only: the stored form has no sign but "-", no spaces.
bool parse_integer(std::string_view text, int64_t *out) {
  const char *end = text.data() + text.size();
  int64_t value = 0;
  std::from_chars_result parsed = std::from_chars(text.data(), end, value);
  // from_chars() accepts a number followed by other characters: "12a" parses as 12 with ptr left
  // at the "a", so ptr must also have reached the end. A value beyond 64 bits is refused through
  // ec.
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) return false;
  *out = value;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The source must be one of the enumerators, as it indexes the table without a check; the same
// holds for the two functions below.
const char *burn_source_text(BurnSource source) { return kSourceTexts[int(source)]; }
const char *burn_operation_text(BurnOperation operation) {
  return kOperationTexts[int(operation)];
}
const char *burn_result_text(BurnResult result) { return kResultTexts[int(result)]; }

bool burn_source_parse(std::string_view text, BurnSource *out) {
  return parse_enum(text, kSourceTexts, out);
}
bool burn_operation_parse(std::string_view text, BurnOperation *out) {
  return parse_enum(text, kOperationTexts, out);
}
bool burn_result_parse(std::string_view text, BurnResult *out) {
  return parse_enum(text, kResultTexts, out);
}

const char *burn_column_name(int column) { return kColumnNames[column]; }

// The choice between integer_field() and text_field() here also decides how
// burn_record_set_field() reads a column's stored text.
BurnField burn_record_field(const BurnRecord &r, int column) {
  switch (column) {
    case COL_ID: return integer_field(r.id);
    case COL_STARTED_AT: return text_field(r.started_at);
    case COL_ENDED_AT: return text_field(r.ended_at);
    case COL_STATION: return text_field(r.station);
    case COL_SOURCE: return text_field(burn_source_text(r.source));
    case COL_EVK_BUS: return integer_field(r.evk.bus);
    case COL_EVK_ADDRESS: return integer_field(r.evk.address);
    case COL_EVK_VID: return integer_field(r.evk.vid);
    case COL_EVK_PID: return integer_field(r.evk.pid);
    case COL_EVK_PRODUCT: return text_field(r.evk.product);
    case COL_EVK_SERIAL: return text_field(r.evk.serial);
    case COL_CHIP: return text_field(r.chip);
    case COL_OPERATION: return text_field(burn_operation_text(r.operation));
    case COL_ADDRESS: return text_field(r.address);
    case COL_IMAGE_PATH: return text_field(r.image_path);
    case COL_IMAGE_SIZE: return integer_field(r.image_size);
    case COL_IMAGE_SHA256: return text_field(r.image_sha256);
    case COL_SERIAL_RULE: return text_field(r.serial_rule);
    case COL_SERIAL_VALUE: return text_field(r.serial_value);
    case COL_RESULT: return text_field(burn_result_text(r.result));
    case COL_CAUSE: return text_field(r.cause);
    case COL_EXIT_STATUS: return integer_field(r.exit_status);
    case COL_OUTPUT_TAIL: return text_field(r.output_tail);
    default: return BurnField{};
  }
}

bool burn_record_set_field(BurnRecord *r, int column, std::string_view text) {
  // The getter tells the column's type, so the integer columns need no second list here and are
  // missing from the switch below.
  if (burn_record_field(*r, column).is_integer) {
    int64_t value = 0;
    return parse_integer(text, &value) && burn_record_set_integer(r, column, value);
  }
  switch (column) {
    case COL_STARTED_AT: r->started_at = text; return true;
    case COL_ENDED_AT: r->ended_at = text; return true;
    case COL_STATION: r->station = text; return true;
    case COL_SOURCE: return burn_source_parse(text, &r->source);
    case COL_EVK_PRODUCT: r->evk.product = text; return true;
    case COL_EVK_SERIAL: r->evk.serial = text; return true;
    case COL_CHIP: r->chip = text; return true;
    case COL_OPERATION: return burn_operation_parse(text, &r->operation);
    case COL_ADDRESS: r->address = text; return true;
    case COL_IMAGE_PATH: r->image_path = text; return true;
    case COL_IMAGE_SHA256: r->image_sha256 = text; return true;
    case COL_SERIAL_RULE: r->serial_rule = text; return true;
    case COL_SERIAL_VALUE: r->serial_value = text; return true;
    case COL_RESULT: return burn_result_parse(text, &r->result);
    case COL_CAUSE: r->cause = text; return true;
    case COL_OUTPUT_TAIL: r->output_tail = text; return true;
    default: return false;
  }
}

bool burn_record_set_integer(BurnRecord *r, int column, int64_t value) {
  // Points at the destination when it is an int; the 64-bit columns return from the switch at once
  // and skip the range check.
  int *narrow = nullptr;
  switch (column) {
    case COL_ID: r->id = value; return true;
    case COL_IMAGE_SIZE: r->image_size = value; return true;
    case COL_EVK_BUS: narrow = &r->evk.bus; break;
    case COL_EVK_ADDRESS: narrow = &r->evk.address; break;
    case COL_EVK_VID: narrow = &r->evk.vid; break;
    case COL_EVK_PID: narrow = &r->evk.pid; break;
    case COL_EXIT_STATUS: narrow = &r->exit_status; break;
    default: return false;
  }
  // An int field refuses what it cannot hold instead of truncating it: 2147483648 for
  // COL_EXIT_STATUS gives false and leaves the record as it was.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *narrow = int(value);
  return true;
}

std::string history_time_utc(int64_t unix_us) {
  // Floor division, so that times before the epoch keep a positive fraction.
  int64_t seconds = unix_us / 1000000;
  int64_t micros = unix_us % 1000000;
  // C++ division rounds towards zero. For -1 it gives 0 seconds and -1 micros, which become -1
  // seconds and 999999 micros: 1969-12-31T23:59:59.999Z.
  if (micros < 0) {
    micros += 1000000;
    seconds -= 1;
  }
  time_t whole = time_t(seconds);
  struct tm parts;
  // gmtime_r() fills the caller's struct, where gmtime() would use a buffer shared between
  // threads.
  gmtime_r(&whole, &parts);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0. Microseconds are cut, not rounded, so 123999 gives
  // .123 and the milliseconds never reach 1000.
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
           int(micros / 1000));
  return text;
}

std::string history_time_now() { return history_time_utc(g_get_real_time()); }

std::string history_valid_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const char *rest = bytes.data();
  gssize left = gssize(bytes.size());
  // Each round copies the valid run at the front and then escapes a single byte, so valid text
  // after a bad byte is kept: the bytes "a", 0xff, "b" become a\xffb.
  while (left > 0) {
    const gchar *valid_end = nullptr;
    // The result is not needed: valid_end is set either way, to the first bad byte or to the end
    // of the text. This variant also stops at NUL.
    g_utf8_validate_len(rest, gsize(left), &valid_end);
    text.append(rest, size_t(valid_end - rest));
    left -= valid_end - rest;
    rest = valid_end;
    if (left == 0) break;
    // The byte at `rest` starts no valid sequence (or is NUL).
    static const char kDigits[] = "0123456789abcdef";
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes from 0x80 up as
    // well.
    unsigned char byte = static_cast<unsigned char>(*rest);
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
    ++rest;
    --left;
  }
  return text;
}

std::string history_text_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // All four characters must be there; an incomplete escape such as "\x4" at the end of the text
    // is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
      bytes += char(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
      // The loop's own increment skips the fourth character.
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// A new text field of BurnRecord must be added to this list. Applying it twice does no harm,
// because valid text, escapes included, comes back unchanged.
void burn_record_make_valid(BurnRecord *r) {
  for (std::string *text :
       {&r->started_at, &r->ended_at, &r->station, &r->evk.product, &r->evk.serial, &r->chip,
        &r->address, &r->image_path, &r->image_sha256, &r->serial_rule, &r->serial_value,
        &r->cause, &r->output_tail, &r->record_uid}) {
    *text = history_valid_text(*text);
  }
}

OutputTail::OutputTail(size_t max_lines, size_t max_line_bytes)
    : max_lines_(max_lines), max_line_bytes_(max_line_bytes) {}

void OutputTail::add(std::string_view piece) {
  while (!piece.empty()) {
    size_t end = piece.find('\n');
    // Without a newline `end` is npos, and substr() then takes the whole rest.
    std::string_view part = piece.substr(0, end);
    if (!current_cut_) {
      // The comparison keeps the unsigned subtraction from wrapping round. With a limit of 5,
      // "abcdefgh" is kept as "abcde..."; a line of exactly 5 bytes gets no dots.
      size_t room = max_line_bytes_ > current_.size() ? max_line_bytes_ - current_.size() : 0;
      current_.append(part.substr(0, room));
      if (part.size() > room) {
        current_ += "...";
        // Later pieces of this line are then skipped up to its newline; without the flag each of
        // them would add another "...".
        current_cut_ = true;
      }
    }
    if (end == std::string_view::npos) return;
    end_line();
    piece.remove_prefix(end + 1);
  }
}

void OutputTail::end_line() {
  // Done here and not in add(), because the "\r" and "\n" of one line end may arrive in different
  // pieces.
  if (!current_.empty() && current_.back() == '\r') current_.pop_back();
  lines_.push_back(std::move(current_));
  // A string that was moved from has no defined content, so it is emptied before the next line is
  // fed.
  current_.clear();
  current_cut_ = false;
  while (lines_.size() > max_lines_) lines_.pop_front();
}

// With a limit of 20, 20 finished lines and a started one give the last 19 finished lines and the
// started one. The object is not changed, so feeding can go on afterwards.
std::string OutputTail::text() const {
  std::string text;
  // An unfinished line counts as one of the kept lines.
  size_t skip = !current_.empty() && lines_.size() == max_lines_ ? 1 : 0;
  for (size_t i = skip; i < lines_.size(); ++i) {
    text += lines_[i];
    text += '\n';
  }
  text += current_;
  return text;
}
