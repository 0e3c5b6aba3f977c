// Reading the variable list out of the tool's "var" output. Each line that
// holds "0x" gives one row: from that "0x" on, four blank-separated words
// (address, length, value, name); whatever stands before it is ignored, and
// a line without "0x" or with fewer than four words after it gives no row.
//
// The output arrives in pieces of any size (whole lines, parts of a long
// line, a last line without its end), so the reader is a small state machine
// fed byte by byte: it needs no line buffer, keeps each word within its
// capacity and never loses its place however long a line grows.
//
// No GTK; tests feed it directly. Any thread, one reader per thread.
#pragma once

#include <cstddef>
#include <vector>

enum {
  VAR_WORD_CAP = 64,  // a word keeps at most 63 bytes (cut at a character boundary)
};

struct VarRow {
  char address[VAR_WORD_CAP];
  char length[VAR_WORD_CAP];
  char value[VAR_WORD_CAP];
  char name[VAR_WORD_CAP];
};

struct VarLineReader {
  std::vector<VarRow> rows;  // the rows read so far, in output order

  // Where the reader stands within the current line.
  bool after_0x = false;       // the "0x" of this line has been seen
  bool last_was_zero = false;  // the previous byte was a '0' (before "0x")
  bool in_word = false;
  int word = 0;                // words finished after the "0x"
  size_t word_len = 0;         // bytes kept of the current word
  bool word_cut = false;       // the current word was longer than its field
  VarRow current = {};
};

// Feeds `len` bytes of output (they need not end a line). Rows of the lines
// they complete are appended to reader->rows.
void var_lines_feed(VarLineReader *reader, const char *bytes, size_t len);

// The output has ended: a last line without a line end still counts.
void var_lines_finish(VarLineReader *reader);

// Reads one whole text (any number of lines) into a list of rows; for tests
// and callers that hold the output at once.
std::vector<VarRow> var_lines_parse(const char *text);
