// Small text helpers shared by every window: splitting a text into words,
// picking a value out of "key:value" pairs, and a file's size. No GTK.
#pragma once

#include <cstddef>

enum {
  PARSE_MAX_WORDS = 31,      // parse_string_list stops after this many
  PARSE_WORDS_CAP = 32,      // room the caller gives: the words and an end marker
  KEY_VALUE_TEXT_CAP = 64,   // parse_key_value looks at most at 63 characters
};

// Splits `text` in place at any character of `delim` (a run of them counts
// as one; leading and trailing ones are ignored) and stores a pointer to
// each word in `words`, which must hold PARSE_WORDS_CAP entries. Stops after
// the 31st word without looking at the rest. Returns the number of words, or
// -1 when the text holds no word (or an argument is null). The pointers point
// into `text`; the caller may set words[count] to nullptr as an end marker.
int parse_string_list(char *text, char **words, const char *delim);

// Finds the first `key` in `text` (at most its first 63 characters are
// examined) and copies into `value` (capacity `value_cap`, always
// NUL-terminated, cut when too long) the word that starts one character
// after the key (the separator, ":" in our texts) and ends before the next
// blank. Returns 0 when the key was found; -1 when it was not or an argument
// is null, with `value` left empty. Never reads or writes outside the buffers.
int parse_key_value(const char *text, const char *key, char *value, size_t value_cap);

// Size in bytes of the file at `path`; -1 when it cannot be examined. Sizes
// that do not fit a 32-bit signed integer are reported as its maximum.
int get_file_size(const char *path);
