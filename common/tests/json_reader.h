// A small JSON reader for tests that check what a command wrote or read the
// public test vectors: values keep their text (numbers as written), objects
// their key order. It reads UTF-8 with \uXXXX escapes of the first plane and
// stops at the first thing it does not understand. Tests only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace jsontest {

struct Value {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  std::string text;          // a string's characters, a number's or a literal's text
  std::vector<Value> items;  // kArray
  std::vector<std::pair<std::string, Value>> members;  // kObject

  // The member `key` of an object; a null value when there is none.
  const Value &operator[](const std::string &key) const {
    static const Value none;
    for (const auto &member : members) {
      if (member.first == key) return member.second;
    }
    return none;
  }
  const Value &operator[](size_t index) const { return items.at(index); }
  size_t size() const { return kind == kArray ? items.size() : members.size(); }
  int64_t integer() const { return std::strtoll(text.c_str(), nullptr, 10); }
  bool truth() const { return kind == kBool && text == "true"; }
};

class Reader {
 public:
  explicit Reader(const std::string &text) : text_(text) {}

  // The whole text as one value; false when it is not JSON (or more follows).
  bool read(Value *out) {
    ok_ = true;
    at_ = 0;
    *out = value();
    blanks();
    return ok_ && at_ == text_.size();
  }

 private:
  void blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool take(char c) {
    blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  Value fail() {
    ok_ = false;
    return Value{};
  }

  Value value() {
    blanks();
    if (!ok_ || at_ >= text_.size()) return fail();
    char c = text_[at_];
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') {
      Value v;
      v.kind = Value::kString;
      v.text = string();
      return v;
    }
    for (const char *word : {"true", "false", "null"}) {
      if (text_.compare(at_, strlen(word), word) == 0) {
        at_ += strlen(word);
        Value v;
        v.kind = word[0] == 'n' ? Value::kNull : Value::kBool;
        v.text = word;
        return v;
      }
    }
    size_t start = at_;
    while (at_ < text_.size() &&
           std::string("+-0123456789.eE").find(text_[at_]) != std::string::npos)
      ++at_;
    if (at_ == start) return fail();
    Value v;
    v.kind = Value::kNumber;
    v.text = text_.substr(start, at_ - start);
    return v;
  }

  Value object() {
    Value v;
    v.kind = Value::kObject;
    ++at_;
    if (take('}')) return v;
    do {
      blanks();
      if (at_ >= text_.size() || text_[at_] != '"') return fail();
      std::string key = string();
      if (!take(':')) return fail();
      v.members.emplace_back(key, value());
    } while (ok_ && take(','));
    return ok_ && take('}') ? v : fail();
  }

  Value array() {
    Value v;
    v.kind = Value::kArray;
    ++at_;
    if (take(']')) return v;
    do {
      v.items.push_back(value());
    } while (ok_ && take(','));
    return ok_ && take(']') ? v : fail();
  }

  std::string string() {
    std::string out;
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) break;
      char e = text_[at_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          unsigned code =
              static_cast<unsigned>(std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16));
          at_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          out += e;
      }
    }
    if (at_ >= text_.size()) ok_ = false;
    ++at_;
    return out;
  }

  const std::string &text_;
  size_t at_ = 0;
  bool ok_ = true;
};

inline bool parse(const std::string &text, Value *out) { return Reader(text).read(out); }

}  // namespace jsontest
