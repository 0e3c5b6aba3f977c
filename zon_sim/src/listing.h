// Symbol table of a listing file: the rows a toolchain's symbol dump prints
// ("ADDRESS FLAGS SECTION SIZE NAME", e.g. "00040000 g     O .data\t00000004 g_counter").
// Every other line of the listing (headers, disassembly) is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zon_sim {

struct Symbol {
  uint64_t address = 0;
  uint64_t size = 0;
  std::string flags;    // the flag letters run together, e.g. "gO", "lF", "ldf"
  std::string section;  // ".text", ".bss", "*ABS*", ...
  std::string name;
  bool is_global() const;    // flag 'g' (global) or 'u' (unique global)
  bool is_object() const;    // flag 'O'
  bool is_function() const;  // flag 'F'
};

// Reads the symbol rows out of listing text. Never fails: unknown lines are skipped.
std::vector<Symbol> parse_symbols(const std::string& listing_text);

// Reads the whole file at `path` into `out`. Result: "" or an error text.
std::string read_text_file(const std::string& path, std::string& out);

// The function symbol whose [address, address+size) holds `pc`, or nullptr.
// The pointer points into `symbols`.
const Symbol* function_at(const std::vector<Symbol>& symbols, uint64_t pc);

}  // namespace zon_sim
