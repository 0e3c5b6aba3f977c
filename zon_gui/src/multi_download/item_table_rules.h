// Rules of the multi-download item table that need no window: reading and
// writing start addresses, the end address of a row (the first byte after
// its file) and which rows overlap. Addresses are unsigned 32-bit values and
// every sum is made in 64 bits, so a start at or above 0x80000000 or a range
// that runs past 4 GiB is still computed exactly. No GTK; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a typed start address the way strtol reads base 16 (leading blanks,
// optional sign and "0x", stops at the first non-hexadecimal character,
// nothing readable gives 0), reduced to 32 bits: "1000", "0x1000" and
// "1000zz" give 0x1000, "-1" gives 0xffffffff. A null text gives 0.
uint32_t parse_start_address(const char *text);

// The start address as the table shows it: lower-case hexadecimal with "0x",
// and zero as "0".
std::string format_start_address(uint32_t start);

// The end address shown for a row: start + size without wrapping, in the
// same form as the start ("0x1000"; zero as "0").
std::string format_end_address(uint32_t start, uint64_t size);

// One row as the overlap marking sees it. A row without a start address or
// without a file has no range and is never marked.
struct ItemRange {
  bool has_range = false;
  uint32_t start = 0;
  uint64_t size = 0;  // bytes of the row's file
};

// Colours of one row's start and end cells: true for red.
struct OverlapMark {
  bool start_red = false;
  bool end_red = false;
  bool operator==(const OverlapMark &o) const {
    return start_red == o.start_red && end_red == o.end_red;
  }
};

// True when two rows share a byte: both have a range and a non-empty file,
// and their half-open ranges [start, start + size) meet. Rows that only
// touch (one starts where the other ends) do not overlap.
bool item_ranges_overlap(const ItemRange &a, const ItemRange &b);

// Marks every row against every other row. Ranges are half-open
// [start, start + size): rows that only touch (one starts where the other
// ends) do not overlap, and an empty file overlaps nothing. For each
// overlapping pair, a row's start cell turns red when its first byte lies
// in the other row, its end cell when its last byte does, and both when it
// holds the other row whole. Returns one mark per row, in row order.
std::vector<OverlapMark> mark_overlaps(const std::vector<ItemRange> &rows);
