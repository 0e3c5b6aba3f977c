// Copies into fixed-capacity text fields, and the UTF-8 rules that keep a cut
// text whole: every text the window shows is UTF-8, and GTK refuses (or shows
// as garbage) a text that ends in the middle of a character, so wherever a
// text has to be shortened it is shortened at a character boundary. Byte
// sequences that are not UTF-8 (a path in another encoding) are never
// changed unless they have to be cut. No GTK; safe on any thread.
#pragma once

#include <cstddef>

// The longest prefix of text[0, len) of at most `limit` bytes that does not
// end inside a multi-byte character: when the character that begins last
// before the cut would need more bytes than the prefix holds, the prefix
// ends before it. Bytes that are not UTF-8 count as one character each.
size_t utf8_cut_length(const char *text, size_t len, size_t limit);

// Number of bytes of the UTF-8 character that begins with byte `lead`:
// 1 for ASCII, a continuation byte or any byte that begins no sequence.
size_t utf8_char_bytes(unsigned char lead);

// Copies `src` into `dst` of capacity `cap`, cutting it at a character
// boundary to at most cap-1 bytes when it does not fit. A null `src` gives an
// empty text. Always NUL-terminates. Returns the number of bytes kept.
size_t bounded_copy(char *dst, size_t cap, const char *src);
// Appends `src` to the text in `dst` the same way.
size_t bounded_append(char *dst, size_t cap, const char *src);

// Removes the last character (not byte) of the NUL-terminated `text`;
// nothing happens to an empty text.
void utf8_drop_last_char(char *text);

template <size_t N> size_t copy_text(char (&dst)[N], const char *src) {
  return bounded_copy(dst, N, src);
}
template <size_t N> size_t append_text(char (&dst)[N], const char *src) {
  return bounded_append(dst, N, src);
}
