// The serial number a batch writes into the flash of each board it burns:
// where it goes, how many bytes wide it is, in which byte order, and the
// sequence of values (first, first + step, first + 2 * step, ...). Board n
// of a sequence (counted from 0) gets first + n * step.
//
// Addresses are 32-bit flash addresses and values unsigned 64-bit; every
// sum and product is checked, so a sequence never wraps into values it has
// already handed out. No GTK (GLib for the word list); any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ByteOrder { kLittle, kBig };

struct SerialRule {
  uint32_t address = 0;                  // flash address of the value's first byte
  unsigned width = 4;                    // bytes written, 1..8
  ByteOrder order = ByteOrder::kLittle;  // little: least significant byte first
  uint64_t first = 0;                    // the value of board 0
  uint64_t step = 1;                     // added for each next board, at least 1

  bool operator==(const SerialRule &o) const {
    return address == o.address && width == o.width && order == o.order && first == o.first &&
           step == o.step;
  }
  bool operator!=(const SerialRule &o) const { return !(*this == o); }
};

// "little" or "big".
const char *byte_order_name(ByteOrder order);

// Reads "little" or "big" (exactly) into *order. Returns false, leaving
// *order alone, for any other text or null.
bool byte_order_from_name(const char *name, ByteOrder *order);

// The largest value `width` bytes hold (0xff for 1, 2^64 - 1 for 8); 0 for
// a width outside 1..8.
uint64_t serial_max_value(unsigned width);

// Which setting of a rule a problem is about.
enum class SerialField { kAddress, kWidth, kFirst, kStep };

struct SerialProblem {
  SerialField field;
  std::string text;  // a sentence for the user, without a line end
};

// Checks a rule: the width is 1..8; the value's bytes lie below 4 GiB
// (address + width <= 2^32); first fits the width; step is at least 1 and
// fits the width (a larger step could never give a second board a value).
// Returns every problem found, in field order; empty when the rule is good.
std::vector<SerialProblem> serial_rule_problems(const SerialRule &rule);

// The value of board `board` (0 for the first): first + board * step.
// Returns true with *value set, or false with *error set when the rule's
// width is not 1..8 or the value overflows 64 bits or does not fit the
// width (the sequence is used up).
bool serial_value(const SerialRule &rule, uint64_t board, uint64_t *value, std::string *error);

// The `width` bytes of `value` in the rule's byte order, into *bytes.
// Returns false (bytes left empty) when the width is not 1..8 or the value
// does not fit it: the bytes would no longer be the value.
bool serial_bytes(const SerialRule &rule, uint64_t value, std::vector<uint8_t> *bytes);

// The words of the tool run that writes `value` into the flash of one
// device: tool, chip, "wf", the address ("0x..."; zero as "0"), one word
// per byte as two lower-case hex digits in the rule's byte order, "-s",
// the width, "-b", bus, "-d", device, "-p". The tool writes the byte words
// one after the other from the address, so the flash then holds exactly
// serial_bytes(). The flash must be unlocked, as for a download. Returns a
// new NULL-terminated g_strv that the caller frees with g_strfreev, or null
// when the value does not fit the width (see serial_bytes).
char **serial_write_words(const char *tool, const char *chip, const SerialRule &rule,
                          uint64_t value, uint32_t bus, uint32_t device);

// A stable text naming the rule's sequence, made of the address, width,
// byte order, first value and step in a fixed form, for example
// "serial-v1 address=0x0003f000 width=4 order=little first=1000 step=1".
// Two rules give the same key exactly when their settings are equal,
// however they were written in a recipe (0x10 or 16), so a record of the
// values already spent can be keyed by it. The text for a rule never
// changes; a new form would get a new "serial-vN" prefix.
std::string serial_sequence_key(const SerialRule &rule);
