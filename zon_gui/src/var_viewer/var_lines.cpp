// The reader of the tool's variable lines; see var_lines.h.
#include "var_lines.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\0'; }

char *field_of(VarRow *row, int word) {
  switch (word) {
    case 0: return row->address;
    case 1: return row->length;
    case 2: return row->value;
    default: return row->name;
  }
}

// Length of `text` without a multi-byte character that the cut left
// incomplete at its end, so a cut word stays valid UTF-8.
size_t without_broken_tail(const char *text, size_t len) {
  size_t start = len;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return len;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return len - (start - 1) >= needed ? len : start - 1;
}

void end_word(VarLineReader *r) {
  char *field = field_of(&r->current, r->word);
  size_t kept = r->word_cut ? without_broken_tail(field, r->word_len) : r->word_len;
  field[kept] = '\0';
  r->in_word = false;
  r->word_cut = false;
  ++r->word;
}

void start_line(VarLineReader *r) {
  r->after_0x = false;
  r->last_was_zero = false;
  r->in_word = false;
  r->word = 0;
  r->word_len = 0;
  r->word_cut = false;
  memset(&r->current, 0, sizeof r->current);
}

void end_line(VarLineReader *r) {
  if (r->in_word && r->word < 4) end_word(r);
  if (r->word >= 4) r->rows.push_back(r->current);
  start_line(r);
}

void keep_byte(VarLineReader *r, char c) {
  if (r->word_len + 1 < VAR_WORD_CAP) {
    field_of(&r->current, r->word)[r->word_len++] = c;
  } else {
    r->word_cut = true;
  }
}

// Before the "0x": only watch for it. It starts the address word.
void seek_0x(VarLineReader *r, char c) {
  if (r->last_was_zero && (c == 'x')) {
    r->after_0x = true;
    r->in_word = true;
    r->word_len = 0;
    keep_byte(r, '0');
    keep_byte(r, 'x');
    return;
  }
  r->last_was_zero = c == '0';
}

void read_words(VarLineReader *r, char c) {
  if (is_blank(c)) {
    if (r->in_word) end_word(r);
    return;
  }
  if (r->word >= 4) return;  // the rest of the line is not ours
  if (!r->in_word) {
    r->in_word = true;
    r->word_len = 0;
  }
  keep_byte(r, c);
}

}  // namespace

void var_lines_feed(VarLineReader *reader, const char *bytes, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    char c = bytes[i];
    if (c == '\n') {
      end_line(reader);
    } else if (!reader->after_0x) {
      seek_0x(reader, c);
    } else {
      read_words(reader, c);
    }
  }
}

void var_lines_finish(VarLineReader *reader) { end_line(reader); }

std::vector<VarRow> var_lines_parse(const char *text) {
  VarLineReader reader;
  if (text) var_lines_feed(&reader, text, strlen(text));
  var_lines_finish(&reader);
  return std::move(reader.rows);
}
