// Reader of the symbol table of listing files, used by "pc -i" and "var -i".
#include "listing.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zon_sim {
namespace {

// Picks symbol rows out of listing text and finds the function around a program counter.
// parse_symbols feeds each line to parse_row, which splits it at blanks and accepts it only if
// address, flags, section and size all have the right form. function_at then searches the
// resulting vector, so the vector must outlive the pointer it returns.
bool read_hex(const std::string& word, uint64_t& out) {
  // Sixteen hex digits are exactly 64 bits, so `value` cannot overflow.
  if (word.empty() || word.size() > 16) return false;
  uint64_t value = 0;
  for (char c : word) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isxdigit(u)) return false;
    value = value * 16 + static_cast<uint64_t>(std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10);
  }
  out = value;
  return true;
}

bool is_section_word(const std::string& word) {
  return !word.empty() && (word[0] == '.' || word[0] == '*');
}

// A row is ADDRESS, flag words, SECTION, SIZE, NAME; the flag column may be
// blank-padded into several words, so the section is found from the right.
bool parse_row(const std::string& line, Symbol& out) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  if (words.size() < 4) return false;
  // Counting from the right: in "00040000 g O .data 00000004 g_counter" the section is word 3 of 0
  // to 5, and words 1 and 2 join into the flags gO.
  const size_t name_at = words.size() - 1;
  const size_t size_at = name_at - 1;
  const size_t section_at = size_at - 1;
  if (section_at < 1 || !is_section_word(words[section_at])) return false;
  if (!read_hex(words[0], out.address) || !read_hex(words[size_at], out.size)) return false;
  out.flags.clear();
  for (size_t i = 1; i < section_at; ++i) {
    for (char c : words[i]) {
      if (!std::isalpha(static_cast<unsigned char>(c))) return false;
      out.flags += c;
    }
  }
  out.section = words[section_at];
  out.name = words[name_at];
  return true;
}

}  // namespace

bool Symbol::is_global() const {
  return flags.find('g') != std::string::npos || flags.find('u') != std::string::npos;
}
bool Symbol::is_object() const { return flags.find('O') != std::string::npos; }
bool Symbol::is_function() const { return flags.find('F') != std::string::npos; }

std::vector<Symbol> parse_symbols(const std::string& listing_text) {
  std::vector<Symbol> symbols;
  std::istringstream in(listing_text);
  std::string line;
  // Reused for each line. parse_row may leave it half filled on a rejected row, but sets every
  // field before it returns true.
  Symbol symbol;
  while (std::getline(in, line)) {
    if (parse_row(line, symbol)) symbols.push_back(symbol);
  }
  return symbols;
}

std::string read_text_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path + ": " + std::strerror(errno);
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return "";
}

const Symbol* function_at(const std::vector<Symbol>& symbols, uint64_t pc) {
  for (const Symbol& symbol : symbols) {
    // Testing the lower bound first keeps the difference from wrapping; size 0 matches nothing.
    if (symbol.is_function() && pc >= symbol.address && pc - symbol.address < symbol.size) {
      return &symbol;
    }
  }
  return nullptr;
}

}  // namespace zon_sim
