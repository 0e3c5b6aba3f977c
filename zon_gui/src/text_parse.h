// Small text helpers shared by every window: splitting a text into words,
// picking a value out of "key:value" pairs, reading numbers and percentage
// lines out of texts, a file's size and how a file name is shown. No GTK;
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum {
  PARSE_MAX_WORDS = 31,      // parse_string_list stops after this many
  PARSE_WORDS_CAP = 32,      // room the caller gives: the words and an end marker
  KEY_VALUE_TEXT_CAP = 64,   // parse_key_value looks at most at 63 characters
  KEY_NUMBER_TEXT_CAP = 16,  // read_number takes numbers of at most 15 digits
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

// How a file name is shown to the user (g_filename_display_name): a name
// that is not UTF-8 never reaches a widget, a dialog or the accessibility
// bus as it is, which would take only UTF-8.
std::string display_file_name(const std::string &file_name);

// Size in bytes of the file at `path` (64 bits: images of 2 GiB and more
// keep their true size); -1 when it cannot be examined.
int64_t get_file_size(const char *path);

// Reads the number after the first `key` in a "key:value" text such as a
// device menu item's label or tooltip ("vid:1fc9 pid:0143", "bus:3
// device:12"): the word that starts one character after the key and ends
// before the next blank, which must be made of digits of `base` (10 or 16)
// only, at most 15 of them, and fit 32 bits. Unlike parse_key_value it reads
// texts of any length and never cuts the value. Returns true and sets *out
// when the word is such a number; false (leaving *out alone) for a missing
// key, an empty value, a sign, any other character or a too large number.
bool read_number(const char *text, const char *key, int base, uint32_t *out);

// Reads a piece of a read, erase or download command's output as a
// percentage line: it begins with "[" and the up to three characters after
// it read as a decimal number 0 to 100 (leading blanks allowed, reading stops
// at the first non-digit). At least one digit must be read, so a line such as
// "[ERROR] flash locked" is ordinary output. Returns the percentage, or -1
// when the piece is not a percentage line.
int percent_line_value(const char *piece);
