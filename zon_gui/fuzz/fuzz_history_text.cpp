// Fuzz target: the texts the burn history takes from outside (paths, USB
// strings, the tool's output) on their way into the database and out again.
//
// Any bytes become valid UTF-8 without a NUL, and come back as they were
// unless they held an escape themselves; a JSON string of them has no raw
// control character and is quoted; a CSV field is quoted exactly when it
// must be and reads back as the text; the output tail keeps at most its
// lines, each within its length.
#include "fuzz_check.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "burn_record.h"
#include "history_export.h"

namespace {

bool holds_escape(const std::string &text) {
  for (size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'x' && g_ascii_isxdigit(text[i + 2]) &&
        g_ascii_isxdigit(text[i + 3])) {
      return true;
    }
  }
  return false;
}

// The text of a CSV field as a reader takes it back.
std::string csv_unquote(const std::string &field) {
  if (field.empty() || field[0] != '"') return field;
  std::string text;
  for (size_t i = 1; i + 1 < field.size(); ++i) {
    text += field[i];
    if (field[i] == '"') ++i;  // a doubled quote
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);

  const std::string text = history_valid_text(bytes);
  FUZZ_CHECK(g_utf8_validate(text.data(), gssize(text.size()), nullptr));
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(holds_escape(bytes) || history_text_bytes(text) == bytes);
  FUZZ_CHECK(history_valid_text(text) == text);

  const std::string json = json_string(bytes);
  FUZZ_CHECK(json.size() >= 2 && json.front() == '"' && json.back() == '"');
  FUZZ_CHECK(g_utf8_validate(json.data(), gssize(json.size()), nullptr));
  for (char c : json) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);

  const std::string csv = csv_field(bytes);
  const bool must_quote = bytes.find_first_of(",\"\r\n") != std::string::npos;
  FUZZ_CHECK(must_quote == (!csv.empty() && csv[0] == '"'));
  FUZZ_CHECK(csv_unquote(csv) == bytes);

  OutputTail tail(20, 64);
  tail.add(bytes);
  const std::string kept = tail.text();
  size_t lines = 1;
  size_t line_length = 0;
  for (char c : kept) {
    if (c == '\n') {
      ++lines;
      line_length = 0;
    } else {
      FUZZ_CHECK(++line_length <= 64 + 3);  // the cut line ends in "..."
    }
  }
  FUZZ_CHECK(lines <= 21);
  return 0;
}
