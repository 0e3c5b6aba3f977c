// Output pieces and the tail; see output_lines.h.
#include "output_lines.h"

// Turns reads of arbitrary size into pieces no longer than the cap, and keeps a short tail of
// lines beside them. Bytes gather in pending_ until a line end arrives or the cap is passed; each
// piece then goes to the tail and on to the receiver. finish must follow the last feed, or an
// unended last line is never emitted. The cap is at least 8, so a cut can back up over a UTF-8
// character and still leave bytes to emit.
OutputLines::OutputLines(size_t piece_cap, size_t tail_lines, size_t tail_line_cap)
    : piece_cap_(piece_cap < 8 ? 8 : piece_cap),
      tail_lines_(tail_lines),
      tail_line_cap_(tail_line_cap) {}

void OutputLines::keep_in_tail(const char *text, size_t len, bool ends_line) {
  // With a cap of 10 and 8 bytes kept, only 2 more are added; the rest of that line is dropped
  // from the tail, not from the emitted pieces.
  size_t room = tail_line_cap_ > tail_current_.size() ? tail_line_cap_ - tail_current_.size() : 0;
  tail_current_.append(text, len < room ? len : room);
  if (!ends_line || tail_lines_ == 0) return;
  while (!tail_current_.empty() &&
         (tail_current_.back() == '\n' || tail_current_.back() == '\r')) {
    tail_current_.pop_back();
  }
  tail_.push_back(std::move(tail_current_));
  tail_current_.clear();
  if (tail_.size() > tail_lines_) tail_.pop_front();
}

void OutputLines::emit_piece(const char *text, size_t len, bool ends_line, const Emit &emit) {
  if (len == 0) return;
  keep_in_tail(text, len, ends_line);
  // Taken before the flag is overwritten, and the flag moves on even without a receiver.
  bool starts = at_line_start_;
  at_line_start_ = ends_line;
  if (!emit) return;
  std::string piece(text, len);  // NUL-terminated for the receiver
  emit(piece.c_str(), piece.size(), starts);
}

void OutputLines::feed(const char *bytes, size_t count, const Emit &emit) {
  pending_.append(bytes, count);
  size_t start = 0;
  for (;;) {
    size_t end = pending_.find('\n', start);
    size_t available = (end == std::string::npos ? pending_.size() : end + 1) - start;
    if (end != std::string::npos && available <= piece_cap_) {
      emit_piece(pending_.data() + start, available, true, emit);
      start = end + 1;
      continue;
    }
    if (available <= piece_cap_) break;
    // A long line: a part up to the cap, never ending inside a character.
    const char *from = pending_.data() + start;
    // More than the cap is available here, so from[cut] exists. With a cap of 8 and a three-byte
    // character starting at index 7, the cut moves from 8 to 7.
    size_t cut = piece_cap_;
    while (cut > 1 && (static_cast<unsigned char>(from[cut]) & 0xC0) == 0x80) --cut;
    emit_piece(from, cut, false, emit);
    start += cut;
  }
  pending_.erase(0, start);
}

void OutputLines::finish(const Emit &emit) {
  // A cut always leaves at least one byte pending, so a long line still gets its closing piece
  // here.
  emit_piece(pending_.data(), pending_.size(), true, emit);
  pending_.clear();
}

std::vector<std::string> OutputLines::tail() const {
  std::vector<std::string> lines(tail_.begin(), tail_.end());
  if (!tail_current_.empty()) lines.push_back(tail_current_);
  return lines;
}
