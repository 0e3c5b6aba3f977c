// Word lists of the tool's commands. A command is a GLib string vector
// whose first word is the tool's path; each argument a button hands
// over stays one word whatever it holds (a file path with blanks reaches the
// tool whole), and empty arguments vanish so that optional options can be
// passed as "" in a fixed argument list.
#include "command_words.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void append_word(GPtrArray *words, const char *word) {
  g_ptr_array_add(words, g_strdup(word));
}

char **finish_words(GPtrArray *words) {
  g_ptr_array_add(words, nullptr);
  return reinterpret_cast<char **>(g_ptr_array_free(words, FALSE));
}

}  // namespace

char **command_words_for_device(const char *const *args, const CommandDevice &dev,
                                bool usb, DeviceWordsForm form) {
  GPtrArray *words = g_ptr_array_new();
  for (const char *const *arg = args; arg && *arg; ++arg) {
    if (**arg != '\0') append_word(words, *arg);
  }
  if (usb) append_word(words, "-u");
  char number[16];
  append_word(words, "-b");
  snprintf(number, sizeof number, "%u", dev.bus);
  append_word(words, number);
  append_word(words, "-d");
  snprintf(number, sizeof number, "%u", dev.device);
  append_word(words, number);
  if (form == DEVICE_WORDS_MAIN) append_word(words, "-p");
  return finish_words(words);
}

char **split_blank_words(const char *text) {
  GPtrArray *words = g_ptr_array_new();
  const char *p = text ? text : "";
  while (*p) {
    while (*p == ' ') ++p;
    const char *start = p;
    while (*p && *p != ' ') ++p;
    if (p > start) g_ptr_array_add(words, g_strndup(start, p - start));
  }
  return finish_words(words);
}

char **input_line_command(const char *text, const char *tool_path) {
  static const char prefix[] = "./zon ";
  if (text == nullptr || strncmp(text, prefix, sizeof prefix - 1) != 0) return nullptr;
  char **typed = split_blank_words(text + sizeof prefix - 1);
  GPtrArray *words = g_ptr_array_new();
  append_word(words, tool_path);
  // The typed words move over without copying; only the vector is freed.
  for (char **w = typed; *w; ++w) g_ptr_array_add(words, *w);
  g_free(typed);
  return finish_words(words);
}

namespace {

bool decimal_word(const char *word, unsigned *out) {
  if (word == nullptr || *word < '0' || *word > '9') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long value = strtoul(word, &end, 10);
  if (errno != 0 || *end != '\0' || value > 0xffffffffUL) return false;
  *out = static_cast<unsigned>(value);
  return true;
}

}  // namespace

std::string command_display_text(const std::vector<std::string> &words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    if (i == 0) {
      text += "zon";
      continue;
    }
    gchar *shown = g_utf8_make_valid(words[i].c_str(), -1);
    std::string word = shown;
    g_free(shown);
    if (!word.empty() && word.find_first_of(" \t'\"\\$`") == std::string::npos) {
      text += word;
      continue;
    }
    text += '\'';
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += '\'';
  }
  return text;
}

bool command_words_device(const char *const *words, CommandDevice *device) {
  bool has_bus = false, has_device = false;
  CommandDevice found{};
  for (size_t i = 0; words && words[i] && words[i + 1]; ++i) {
    if (strcmp(words[i], "-b") == 0) has_bus = decimal_word(words[i + 1], &found.bus);
    if (strcmp(words[i], "-d") == 0) has_device = decimal_word(words[i + 1], &found.device);
  }
  if (!has_bus || !has_device) return false;
  *device = found;
  return true;
}

std::vector<std::string> command_words_vector(const char *const *words) {
  std::vector<std::string> out;
  for (size_t i = 0; words && words[i]; ++i) out.emplace_back(words[i]);
  return out;
}

size_t command_word_count(const char *const *words) {
  size_t n = 0;
  while (words && words[n]) ++n;
  return n;
}
