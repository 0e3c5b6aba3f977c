// Word splitting, key:value picking, number and percentage reading and file
// sizes for the window modules.
#include "text_parse.h"

#include <glib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

int parse_string_list(char *text, char **words, const char *delim) {
  if (text == nullptr || words == nullptr || delim == nullptr) return -1;
  int count = 0;
  char *save = nullptr;
  // strtok_r rather than strtok: the scan thread and the main loop both split.
  for (char *word = strtok_r(text, delim, &save); word != nullptr;
       word = strtok_r(nullptr, delim, &save)) {
    words[count++] = word;
    if (count == PARSE_MAX_WORDS) break;
  }
  return count == 0 ? -1 : count;
}

int parse_key_value(const char *text, const char *key, char *value, size_t value_cap) {
  if (value == nullptr || value_cap == 0) return -1;
  value[0] = '\0';
  if (text == nullptr || key == nullptr) return -1;

  char work[KEY_VALUE_TEXT_CAP];
  size_t len = strnlen(text, sizeof work - 1);
  memcpy(work, text, len);
  work[len] = '\0';

  const char *found = strstr(work, key);
  if (found == nullptr) return -1;
  const char *after_key = found + strlen(key);
  // A key at the very end has no separator: stepping over it would leave the copy.
  if (*after_key == '\0') return 0;
  const char *start = after_key + 1;
  size_t n = 0;
  while (start[n] != '\0' && start[n] != ' ' && n + 1 < value_cap) {
    value[n] = start[n];
    ++n;
  }
  value[n] = '\0';
  return 0;
}

std::string display_file_name(const std::string &file_name) {
  gchar *shown = g_filename_display_name(file_name.c_str());
  std::string text = shown;
  g_free(shown);
  return text;
}

int64_t get_file_size(const char *path) {
  if (path == nullptr) return -1;
  struct stat info;
  if (stat(path, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool read_number(const char *text, const char *key, int base, uint32_t *out) {
  if (text == nullptr || key == nullptr || *key == '\0' || out == nullptr) return false;
  const char *at = strstr(text, key);
  if (at == nullptr) return false;
  at += strlen(key);
  if (*at == '\0') return false;
  const char *start = at + 1;  // past the separator
  const size_t len = strcspn(start, " ");
  // Digits only: strtoul alone would also take blanks, signs and "0x", and
  // wrap a negative number round to a large one.
  const char *digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (len == 0 || len >= KEY_NUMBER_TEXT_CAP || strspn(start, digits) != len) return false;
  char value[KEY_NUMBER_TEXT_CAP];
  memcpy(value, start, len);
  value[len] = '\0';
  unsigned long long number = strtoull(value, nullptr, base);
  if (number > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(number);
  return true;
}

int percent_line_value(const char *piece) {
  if (piece == nullptr || piece[0] != '[') return -1;
  const char *p = piece + 1;
  const char *end = piece + 1;
  while (end < piece + 4 && *end) ++end;  // the three characters after "["
  while (p < end && *p == ' ') ++p;
  int value = 0;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) value = value * 10 + (*p - '0');
  if (digits == 0 || value > 100) return -1;
  return value;
}
