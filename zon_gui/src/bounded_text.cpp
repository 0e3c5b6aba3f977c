// Bounded copies that never leave half a character behind.
#include "bounded_text.h"

#include <cstring>

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

size_t utf8_char_bytes(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

size_t utf8_cut_length(const char *text, size_t len, size_t limit) {
  size_t cut = len < limit ? len : limit;
  if (text == nullptr || cut == 0) return 0;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  // A character has at most three bytes after its lead byte, so its lead
  // lies within the last four bytes before the cut.
  size_t lead = cut;
  while (lead > 0 && cut - lead < 4) {
    --lead;
    if (!is_continuation(bytes[lead])) break;
  }
  if (is_continuation(bytes[lead])) return cut;  // no lead byte: not UTF-8
  return lead + utf8_char_bytes(bytes[lead]) > cut ? lead : cut;
}

size_t bounded_copy(char *dst, size_t cap, const char *src) {
  if (dst == nullptr || cap == 0) return 0;
  size_t len = src ? strnlen(src, cap) : 0;
  // Only a text that has to be cut is shortened to a character boundary;
  // one that fits is copied byte for byte, whatever its encoding.
  if (len >= cap) len = utf8_cut_length(src, cap - 1, cap - 1);
  if (len) memmove(dst, src, len);
  dst[len] = '\0';
  return len;
}

size_t bounded_append(char *dst, size_t cap, const char *src) {
  if (dst == nullptr || cap == 0) return 0;
  size_t used = strnlen(dst, cap - 1);
  return used + bounded_copy(dst + used, cap - used, src);
}

void utf8_drop_last_char(char *text) {
  if (text == nullptr) return;
  size_t len = strlen(text);
  if (len == 0) return;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  size_t last = len - 1;
  while (last > 0 && len - last < 4 && is_continuation(bytes[last])) --last;
  // A run of continuation bytes without its lead is dropped one byte at a
  // time, like any other byte that is not UTF-8.
  if (is_continuation(bytes[last]) || last + utf8_char_bytes(bytes[last]) != len) last = len - 1;
  text[last] = '\0';
}
