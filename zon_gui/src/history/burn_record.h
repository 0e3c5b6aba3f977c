// One burn as the history keeps it: which image (path, size, SHA-256) went
// into which chip through which EVK, when, from which window, and how it
// ended. The record's texts, its column table (the names the database,
// the CSV header and the JSON keys share) and the text rules every stored
// value follows: UTC times in ISO 8601 with milliseconds and "Z", and bytes
// that are not UTF-8 written as \xNN. No GTK; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// Which window or command made the burn.
enum class BurnSource { main, multi, upgrade, batch };
// What the burn did to the chip (or, for upgrade, to the EVK).
enum class BurnOperation { download, write, erase, serial, upgrade };
// How it ended.
enum class BurnResult { success, error, cancelled };

// The stored texts ("main", "download", "success", ...). Never null.
const char *burn_source_text(BurnSource source);
const char *burn_operation_text(BurnOperation operation);
const char *burn_result_text(BurnResult result);

// The reverse; false (and `out` untouched) for any other text.
bool burn_source_parse(std::string_view text, BurnSource *out);
bool burn_operation_parse(std::string_view text, BurnOperation *out);
bool burn_result_parse(std::string_view text, BurnResult *out);

// The EVK a burn went through: where it sat on USB and what it said it is.
// `serial` is its USB serial string, empty when it has none.
struct EvkIdentity {
  int bus = 0;
  int address = 0;
  int vid = 0;
  int pid = 0;
  std::string product;
  std::string serial;
};

struct BurnRecord {
  int64_t id = 0;          // given by the store; 0 until stored
  std::string started_at;  // history_time_utc() texts
  std::string ended_at;
  std::string station;     // host name of the machine that burned
  BurnSource source = BurnSource::main;
  EvkIdentity evk;
  std::string chip;
  BurnOperation operation = BurnOperation::download;
  std::string address;     // start address as the user gave it
  std::string image_path;  // empty for operations without an image
  int64_t image_size = 0;
  std::string image_sha256;  // 64 lower-case hex digits; empty when unknown
  std::string serial_rule;   // key of the serial sequence of a "serial" row
  std::string serial_value;
  BurnResult result = BurnResult::error;
  std::string cause;         // the end text of the run
  int exit_status = -1;      // the tool's exit status; -1 when it had none
  std::string output_tail;   // the last lines of the tool's output
  // A random key the writer gives each record, so that a write repeated
  // after a lost connection cannot store the burn twice. Not exported.
  std::string record_uid;
};

// The exported columns, in the order of the CSV header and JSON keys. The
// database has these plus record_uid.
enum BurnColumn {
  COL_ID,
  COL_STARTED_AT,
  COL_ENDED_AT,
  COL_STATION,
  COL_SOURCE,
  COL_EVK_BUS,
  COL_EVK_ADDRESS,
  COL_EVK_VID,
  COL_EVK_PID,
  COL_EVK_PRODUCT,
  COL_EVK_SERIAL,
  COL_CHIP,
  COL_OPERATION,
  COL_ADDRESS,
  COL_IMAGE_PATH,
  COL_IMAGE_SIZE,
  COL_IMAGE_SHA256,
  COL_SERIAL_RULE,
  COL_SERIAL_VALUE,
  COL_RESULT,
  COL_CAUSE,
  COL_EXIT_STATUS,
  COL_OUTPUT_TAIL,
  BURN_COLUMN_COUNT,
};

// The column's name ("started_at"); `column` < BURN_COLUMN_COUNT.
const char *burn_column_name(int column);

// One value of a record: an integer or a text. `text` points into the
// record (or to a static text) and lives as long as the record is unchanged.
struct BurnField {
  bool is_integer = false;
  int64_t integer = 0;
  std::string_view text;
};

// The value of `column` in `record`.
BurnField burn_record_field(const BurnRecord &record, int column);

// Sets `column` of `record` from its stored text (integers in decimal).
// False when the text is not a value of that column (an unknown result, a
// number with other characters); `record` may then be partly changed.
bool burn_record_set_field(BurnRecord *record, int column, std::string_view text);

// Sets integer `column` of `record` to `value`; false for a text column or
// a value out of the column's range.
bool burn_record_set_integer(BurnRecord *record, int column, int64_t value);

// A UTC time in the stored form, 2026-12-16T21:48:26.123Z, from
// microseconds since the epoch (g_get_real_time()).
std::string history_time_utc(int64_t unix_us);

// history_time_utc() of now.
std::string history_time_now();

// `bytes` as valid UTF-8 text that PostgreSQL's UTF8 encoding accepts:
// valid UTF-8 sequences are kept as they are; every other byte, and NUL,
// becomes the four characters \xNN (two lower-case hex digits). A
// backslash is kept as it is, so the escape can be undone except for a
// text that itself held "\x" and two hex digits.
std::string history_valid_text(std::string_view bytes);

// Undoes history_valid_text(): every \xNN becomes the byte NN. For paths
// that must be opened again.
std::string history_text_bytes(std::string_view text);

// Applies history_valid_text() to every text of `record`.
void burn_record_make_valid(BurnRecord *record);

// The last `max_lines` lines of a tool's output, fed as it arrives in
// pieces that may end in the middle of a line. A line longer than
// `max_line_bytes` keeps its first bytes and ends in "...". Not thread-safe;
// one feeder at a time.
class OutputTail {
 public:
  explicit OutputTail(size_t max_lines = 20, size_t max_line_bytes = 512);
  void add(std::string_view piece);
  // The kept lines, each ended by "\n"; an unfinished last line comes last,
  // without one.
  std::string text() const;

 private:
  void end_line();

  size_t max_lines_;
  size_t max_line_bytes_;
  std::deque<std::string> lines_;  // the finished lines kept, oldest first
  std::string current_;            // the line being fed
  bool current_cut_ = false;
};
