// Command-line words of the simulator: chip table, numbers, sizes, bytes and
// the split of the argument vector. Kept free of I/O for direct testing.
#include "sim_words.h"

#include <cctype>

namespace zon_sim {
namespace {

// One chip word as typed on the command line and the address its SRAM starts at. Names are
// compared exactly, case included.
struct ChipRow {
  const char* name;
  uint64_t sram_base;
};

// The same chips the window offers, plus the stored SK08_e row, and the chip
// codes the multi-device download sends (SK07 and SK08 for either variant,
// KV66 for RM6).
const ChipRow kChips[] = {
    {"QN40", 0x40000},     {"QN41", 0x68000},     {"QN42", 0x0},
    {"QN43", 0x20000},     {"QN44", 0x20000},     {"RM7", 0xc0000000},
    {"RM7_LV", 0xc0000000}, {"RM6", 0xc0000000},  {"RM9", 0x40000},
    {"RM2", 0x40000},      {"RM3", 0x40000},      {"RM4", 0x40000},
    {"RM5_R2", 0x40000},   {"SK01", 0x8000},      {"SK02", 0x8000},
    {"SK03", 0x8000},      {"SK04", 0x8000},      {"SK05", 0x8000},
    {"SK06", 0x8000},      {"SK07_i", 0x8000},    {"SK07_e", 0x8000},
    {"SK08_i", 0x8000},    {"SK08_e", 0x8000},
    {"SK07", 0x8000},      {"SK08", 0x8000},      {"KV66", 0xc0000000},
};

// The result points into the constant table, so it stays valid for the whole run; nullptr means no
// such chip.
const ChipRow* find_chip(const std::string& name) {
  for (const ChipRow& row : kChips) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Reads the characters from `from` up to but not including `to`; each must be a digit of `base`.
// An empty range fails, which is how a bare "0x" or "K" is refused. `out` changes only on success.
bool read_digits(const std::string& text, size_t from, size_t to, int base,
                 uint64_t limit, uint64_t& out) {
  if (from >= to) return false;
  uint64_t value = 0;
  for (size_t i = from; i < to; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = std::tolower(c) - 'a' + 10;
    } else {
      return false;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checking after each digit keeps the next multiplication from wrapping: the callers' largest
    // limit is 2^32, and 16 times that still fits easily in 64 bits.
    if (value > limit) return false;
  }
  out = value;
  return true;
}

bool has_hex_prefix(const std::string& text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

// `i` stands on the option word and moves to its value on success, so the caller's loop then steps
// past both. On failure neither `i` nor `value` changes.
bool take_option_value(const std::vector<std::string>& words, size_t& i, std::string& value) {
  if (i + 1 >= words.size()) return false;
  const std::string& next = words[i + 1];
  // A dash followed by a non-digit is taken as the next option. "-5" passes as a value, so that
  // parse_number rejects it and the message can quote it.
  if (next.size() >= 2 && next[0] == '-' && !std::isdigit(static_cast<unsigned char>(next[1]))) {
    return false;
  }
  value = next;
  ++i;
  return true;
}

bool is_known_chip(const std::string& name) { return find_chip(name) != nullptr; }

// An unknown name gives 0, which is also the base of QN42; use is_known_chip to tell them apart.
uint64_t chip_sram_base(const std::string& name) {
  const ChipRow* row = find_chip(name);
  return row ? row->sram_base : 0;
}

// Values stop at 0xffffffff, so the casts to unsigned in this file lose nothing. A leading zero
// does not mean octal: "010" is 10.
bool parse_number(const std::string& text, uint64_t& out) {
  if (has_hex_prefix(text)) return read_digits(text, 2, text.size(), 16, 0xffffffffULL, out);
  return read_digits(text, 0, text.size(), 10, 0xffffffffULL, out);
}

bool parse_size(const std::string& text, uint64_t& out) {
  size_t end = text.size();
  uint64_t unit = 1;
  if (end > 0 && (text[end - 1] == 'k' || text[end - 1] == 'K')) {
    --end;
    unit = 1024;
  }
  // The limit is 4 GiB itself, whether it is written in bytes or in KiB.
  const uint64_t limit = 0x100000000ULL;
  uint64_t count = 0;
  // `count` is at most 2^32 here, so the product cannot wrap. "64K" gives 65536, "4194304K" is
  // exactly the limit, and "4194305K" fails.
  if (!read_digits(text, 0, end, 10, limit, count) || count * unit > limit) return false;
  out = count * unit;
  return true;
}

// Digits are hexadecimal with or without the prefix: "10" gives 16 and "0x0a" gives 10. At most
// two digits are accepted, so "007" fails.
bool parse_byte_word(const std::string& text, uint8_t& out) {
  const size_t from = has_hex_prefix(text) ? 2 : 0;
  if (text.size() - from > 2) return false;
  uint64_t value = 0;
  if (!read_digits(text, from, text.size(), 16, 0xff, value)) return false;
  out = static_cast<uint8_t>(value);
  return true;
}

// The chip and operation go by position; device options may stand anywhere after them, and a
// repeated one replaces the earlier value. Other words go to `args` in their order. After an error
// `out` holds what was read up to then.
std::string split_command(const std::vector<std::string>& words, CommandWords& out) {
  out = CommandWords{};
  if (words.empty()) return "no chip given";
  out.chip = words[0];
  if (words.size() < 2) return "no operation given";
  out.op = words[1];
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::string value;
    if (word == "-u") {
      out.device.usb = true;
    } else if (word == "-p") {
      // Marks the end of the device words; nothing to keep.
    } else if (word == "-b" || word == "-d") {
      uint64_t number = 0;
      if (!take_option_value(words, i, value)) return word + " needs a number";
      if (!parse_number(value, number)) return "malformed number '" + value + "' after " + word;
      if (word == "-b") {
        out.device.has_bus = true;
        out.device.bus = static_cast<unsigned>(number);
      } else {
        out.device.has_address = true;
        out.device.address = static_cast<unsigned>(number);
      }
    } else {
      out.args.push_back(word);
    }
  }
  if (out.device.has_bus != out.device.has_address) return "-b and -d must be given together";
  return "";
}

// Malformed or incomplete options are skipped without a message; split_command is the one that
// reports them. The suffix is built from the parsed numbers, bus first, so "-d 0x7 -b 1" also
// gives "_1_7".
std::string device_knob_suffix(const std::vector<std::string>& words) {
  bool has_bus = false, has_address = false;
  uint64_t bus = 0, address = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const bool is_bus = words[i] == "-b";
    if (!is_bus && words[i] != "-d") continue;
    std::string value;
    uint64_t number = 0;
    if (!take_option_value(words, i, value) || !parse_number(value, number)) continue;
    (is_bus ? bus : address) = number;
    (is_bus ? has_bus : has_address) = true;
  }
  if (!has_bus || !has_address) return "";
  return "_" + std::to_string(bus) + "_" + std::to_string(address);
}

// "1:7, 2:0x3" gives the pairs (1,7) and (2,3). Empty entries are skipped, so empty text succeeds
// with an empty list, and duplicates are kept. On failure `out` still holds the pairs before the
// bad entry.
bool parse_device_list(const std::string& text,
                       std::vector<std::pair<unsigned, unsigned>>& out) {
  out.clear();
  std::string entry;
  auto flush_entry = [&]() -> bool {
    std::string trimmed;
    for (char c : entry) {
      if (c != ' ' && c != '\t') trimmed += c;
    }
    entry.clear();
    if (trimmed.empty()) return true;
    const size_t colon = trimmed.find(':');
    uint64_t bus = 0, address = 0;
    // Splitting at the first colon leaves "2:3" as the address of "1:2:3", which parse_number
    // refuses.
    if (colon == std::string::npos || !parse_number(trimmed.substr(0, colon), bus) ||
        !parse_number(trimmed.substr(colon + 1), address)) {
      return false;
    }
    out.emplace_back(static_cast<unsigned>(bus), static_cast<unsigned>(address));
    return true;
  };
  for (char c : text) {
    if (c == ',') {
      if (!flush_entry()) return false;
    } else {
      entry += c;
    }
  }
  // The last entry has no comma after it, so it is handled here.
  return flush_entry();
}

}  // namespace zon_sim
