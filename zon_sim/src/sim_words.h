// Words of a simulator command line: the chip table, number and size
// reading, hex byte words, and the split of argv into chip, operation,
// operation arguments and device words. No I/O here, so tests call it directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zon_sim {

// Device words found anywhere after the operation.
struct DeviceWords {
  bool usb = false;        // "-u": chip reached directly on USB
  bool has_bus = false;    // "-b" BUS seen
  bool has_address = false;  // "-d" ADDRESS seen
  unsigned bus = 0;
  unsigned address = 0;
};

// One parsed command line: `zon CHIP OP ARGS...`.
struct CommandWords {
  std::string chip;
  std::string op;
  std::vector<std::string> args;  // operation arguments, device words removed
  DeviceWords device;
};

// Whether `name` is one of the chip names we simulate (case-sensitive).
bool is_known_chip(const std::string& name);

// Start address of the chip's SRAM; 0 for an unknown name.
uint64_t chip_sram_base(const std::string& name);

// Reads "0x..." as hexadecimal and anything else as decimal (so "0000000" is 0).
// Result: true and `out` set, false for empty text, stray characters or a value
// above 32 bits.
bool parse_number(const std::string& text, uint64_t& out);

// Reads a byte count: decimal digits, optionally followed by "k"/"K" for KiB.
// Result: false for anything else or more than 4 GiB.
bool parse_size(const std::string& text, uint64_t& out);

// Reads one value byte word: one or two hex digits, optionally after "0x".
bool parse_byte_word(const std::string& text, uint8_t& out);

// Takes the word after the option at words[i] into `value` and steps `i`
// past it. An option word ("-b", "-p", ...) cannot stand for a value, so
// "-i -b 1" reads as a missing value. Result: false when there is none.
bool take_option_value(const std::vector<std::string>& words, size_t& i, std::string& value);

// Splits argv (argv[0] excluded) into chip, operation, arguments and device
// words. Result: empty on success, else the text of an error line (without
// the "[ERROR] " prefix). Chip validity is not checked here.
std::string split_command(const std::vector<std::string>& words, CommandWords& out);

// The suffix that names the addressed device in per-device knobs: "_B_D"
// (decimal) when the words (argv[1..]) hold "-b B" and "-d D" with readable
// numbers, else "". Looked for before the command line is checked, so a
// per-device hang acts as early as the plain one.
std::string device_knob_suffix(const std::vector<std::string>& words);

// Parses the ZON_SIM_DEVICES list "BUS:ADDR,BUS:ADDR" (blanks allowed).
// Result: false when an entry is malformed.
bool parse_device_list(const std::string& text,
                       std::vector<std::pair<unsigned, unsigned>>& out);

}  // namespace zon_sim
