// The line index of a recipe's text; see recipe_lines.h.
#include "recipe_lines.h"

#include <glib.h>

#include <cstdint>

namespace {

// Splits a recipe's text at each '\n' and sorts the lines into groups, keys and problems. An
// Indexer takes the lines one by one and writes straight into the caller's RecipeLineIndex,
// remembering which group the last header opened. Lines must therefore arrive in text order, since
// a key belongs to the header above it. The lookups at the end search the finished index from
// front to back.
bool key_char(char c) {
  return g_ascii_isalnum(c) || c == '_' || c == '-';
}

// What the key file reader allows between the brackets: no bracket and no
// control character.
bool group_name_valid(const std::string &name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Bytes of non-ASCII characters count as no control character here, so such names pass; a tab
    // is refused, a space is not.
    if (c == '[' || c == ']' || g_ascii_iscntrl(c)) return false;
  }
  return true;
}

// A shortened copy of a line for a message, so that one enormous line does
// not make an enormous message.
std::string quoted(const std::string &text) {
  const size_t kShown = 60;
  if (text.size() <= kShown) return "'" + text + "'";
  // Steps back while the first dropped byte is a UTF-8 continuation byte, so no character is
  // split: with a two-byte character at bytes 59 and 60 the cut moves from 60 to 59.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return "'" + text.substr(0, cut) + "...'";
}

class Indexer {
 public:
  explicit Indexer(RecipeLineIndex *out) : out_(out) {}

  void take(int number, std::string line) {
    number_ = number;
    // Tested before the UTF-8 check, which refuses a NUL too but would give the less exact
    // message.
    if (line.find('\0') != std::string::npos) return problem("the line holds a NUL byte");
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
      return problem("the line is not UTF-8 text");
    }
    size_t at = 0;
    while (at < line.size() && g_ascii_isspace(line[at])) ++at;
    line.erase(0, at);
    if (line.empty() || line[0] == '#') return;
    if (line[0] == '[') return take_group(line);
    // Splits at the first '=', so a value may hold more of them: "a=b=c" has the key "a".
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      return problem(quoted(line) + " is not a [group] header, a key=value pair or a # comment");
    }
    take_key(line.substr(0, equals), line);
  }

 private:
  void problem(const std::string &text) { out_->problems.push_back({number_, text}); }

  void take_group(const std::string &line) {
    // Both are set before the header is judged, so that keys under a refused header are neither
    // filed under the previous group nor reported as coming before the first one.
    seen_header_ = true;
    current_ = kNone;
    size_t close = line.find(']');
    // The first non-blank after the ']': none in "[a] ", position 4 in "[a] x". A missing ']'
    // gives npos as well, so it needs its own test below.
    size_t rest = close == std::string::npos ? close : line.find_first_not_of(" \t", close + 1);
    std::string name = close == std::string::npos ? "" : line.substr(1, close - 1);
    if (close == std::string::npos || rest != std::string::npos || !group_name_valid(name)) {
      return problem(quoted(line) + " is not a [group] header");
    }
    for (const RecipeGroupLines &group : out_->groups) {
      if (group.name == name) {
        return problem("[" + name + "] is given again (first at line " +
                       std::to_string(group.line) + ")");
      }
    }
    // Taken before the push, so it is the new group's index; an index stays right when the vector
    // moves its elements, a pointer would not.
    current_ = out_->groups.size();
    out_->groups.push_back({name, number_, {}});
  }

  void take_key(std::string key, const std::string &line) {
    while (!key.empty() && g_ascii_isspace(key.back())) key.pop_back();
    bool valid = !key.empty();
    for (char c : key) valid = valid && key_char(c);
    if (!valid) {
      return problem(quoted(key) + " in " + quoted(line) +
                     " is not a key name (letters, digits, '_' and '-')");
    }
    if (!seen_header_) return problem(quoted(line) + " comes before the first [group] header");
    if (current_ == kNone) return;  // its group header was refused already
    RecipeGroupLines &group = out_->groups[current_];
    // The first occurrence keeps its place; a repeat is only reported.
    for (const RecipeKeyLine &other : group.keys) {
      if (other.key == key) {
        return problem(key + "= is given again in [" + group.name + "] (first at line " +
                       std::to_string(other.line) + ")");
      }
    }
    group.keys.push_back({key, number_});
  }

  static constexpr size_t kNone = SIZE_MAX;

  RecipeLineIndex *out_;
  size_t current_ = kNone;  // index of the group whose keys follow
  bool seen_header_ = false;
  int number_ = 0;
};

}  // namespace

const RecipeGroupLines *RecipeLineIndex::group(const std::string &name) const {
  for (const RecipeGroupLines &g : groups) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

int RecipeLineIndex::line_of(const std::string &group_name, const std::string &key) const {
  const RecipeGroupLines *g = group(group_name);
  if (g == nullptr) return 0;
  for (const RecipeKeyLine &k : g->keys) {
    if (k.key == key) return k.line;
  }
  return g->line;
}

RecipeLineIndex recipe_line_index(const std::string &text) {
  RecipeLineIndex index;
  Indexer indexer(&index);
  size_t start = 0;
  // With "<=", an empty text or one ending in '\n' gives a last empty line, which take() ignores:
  // "a\n" has size 2 and its second line starts at 2.
  for (int number = 1; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(start, end - start);
    // The reader drops a '\r' only where it comes before a line end.
    if (!last && !line.empty() && line.back() == '\r') line.pop_back();
    indexer.take(number, std::move(line));
    if (last) break;
    start = end + 1;
  }
  return index;
}
