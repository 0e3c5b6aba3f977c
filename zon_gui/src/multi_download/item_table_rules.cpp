// Address arithmetic and overlap marking of the item table; see
// item_table_rules.h.
#include "item_table_rules.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

uint32_t parse_start_address(const char *text) {
  if (text == nullptr) return 0;
  // strtoll, not strtol, so the reading is the same on every platform; a
  // text past the range saturates and is then cut to its low 32 bits.
  long long value = strtoll(text, nullptr, 16);
  return static_cast<uint32_t>(static_cast<unsigned long long>(value));
}

namespace {

std::string hex_text(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%#" PRIx64, value);
  return text;
}

uint64_t range_end(const ItemRange &row) { return uint64_t{row.start} + row.size; }

// True when the byte at `address` lies in the half-open range of `row`.
bool holds(const ItemRange &row, uint64_t address) {
  return address >= row.start && address < range_end(row);
}

void mark_against(const ItemRange &row, const ItemRange &other, OverlapMark &mark) {
  uint64_t first = row.start;
  uint64_t last = range_end(row) - 1;
  bool first_inside = holds(other, first);
  bool last_inside = holds(other, last);
  if (first_inside) mark.start_red = true;
  if (last_inside) mark.end_red = true;
  if (!first_inside && !last_inside) {
    // The two overlap but neither end of this row lies in the other: this
    // row holds the other whole.
    mark.start_red = mark.end_red = true;
  }
}

}  // namespace

bool item_ranges_overlap(const ItemRange &a, const ItemRange &b) {
  if (!a.has_range || !b.has_range || a.size == 0 || b.size == 0) return false;
  return a.start < range_end(b) && b.start < range_end(a);
}

std::string format_start_address(uint32_t start) { return hex_text(start); }

std::string format_end_address(uint32_t start, uint64_t size) {
  return hex_text(uint64_t{start} + size);
}

std::vector<OverlapMark> mark_overlaps(const std::vector<ItemRange> &rows) {
  std::vector<OverlapMark> marks(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size(); ++j) {
      if (!item_ranges_overlap(rows[i], rows[j])) continue;
      mark_against(rows[i], rows[j], marks[i]);
      mark_against(rows[j], rows[i], marks[j]);
    }
  }
  return marks;
}
