// Cuts a child's output, as it arrives in reads of any size, into the
// pieces a run hands on: a whole line with its line end, or, for a line
// longer than the piece cap, parts of it cut at a character boundary (only
// the last part ends with the line end), and at the end of the output the
// bytes after the last line end. It also keeps the last lines for the end of
// the run. No GTK; one thread at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class OutputLines {
 public:
  // A piece: its bytes (NUL-terminated, len bytes) and whether it begins a
  // line (false for the second and later parts of a long line).
  using Emit = std::function<void(const char *text, size_t len, bool starts_line)>;

  // piece_cap: the longest piece handed on; tail_lines: how many lines are
  // kept; tail_line_cap: bytes kept of each (a flood in one line cannot make
  // the tail grow).
  OutputLines(size_t piece_cap, size_t tail_lines, size_t tail_line_cap);

  // Adds bytes read from the output; emits every piece they complete.
  void feed(const char *bytes, size_t count, const Emit &emit);
  // The output has ended: emits what is left (a last line without its end).
  void finish(const Emit &emit);

  // The kept lines, oldest first, without line ends.
  std::vector<std::string> tail() const;

 private:
  void emit_piece(const char *text, size_t len, bool ends_line, const Emit &emit);
  void keep_in_tail(const char *text, size_t len, bool ends_line);

  size_t piece_cap_;
  size_t tail_lines_;
  size_t tail_line_cap_;
  std::string pending_;       // the start of a line whose end has not come yet
  bool at_line_start_ = true;  // the next piece begins a line
  std::string tail_current_;  // the line being kept
  std::deque<std::string> tail_;
};
