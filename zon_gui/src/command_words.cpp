// Word lists of the main window's commands. A command is a GLib string
// vector whose first word is the tool's path; each argument a button hands
// over stays one word whatever it holds (a file path with blanks reaches the
// tool whole), and empty arguments vanish so that optional options can be
// passed as "" in a fixed argument list.
#include "command_words.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app_state.h"
#include "device_list.h"

namespace {

void append_word(GPtrArray *words, const char *word) {
  g_ptr_array_add(words, g_strdup(word));
}

char **finish_words(GPtrArray *words) {
  g_ptr_array_add(words, nullptr);
  return reinterpret_cast<char **>(g_ptr_array_free(words, FALSE));
}

// Copies bus and address of the selected device out of evk_link while the
// list lock is held, so a scan pass cannot free the node under us.
bool selected_device(CommandDevice *out) {
  DeviceListGuard guard(device_list_mutex());
  const EvkLink *node = link_list_n(evk_link, home.dev_index);
  if (node == nullptr) return false;
  out->bus = node->bus;
  out->device = node->device;
  return true;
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

char **set_cmd_v(const char *const *args) {
  CommandDevice dev{};
  if (!selected_device(&dev)) {
    printf(" No devices found ! \n");
    fflush(stdout);
    return nullptr;
  }
  return command_words_for_device(args, dev, conn_mode_is_usb());
}

char **set_cmd_list(const char *tool_path, const std::vector<std::string> &args) {
  std::vector<const char *> argv = {tool_path};
  for (const std::string &arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return set_cmd_v(argv.data());
}

char **set_cmd(const char *first, ...) {
  std::vector<const char *> args;
  args.push_back(first);
  va_list ap;
  va_start(ap, first);
  for (const char *arg = va_arg(ap, const char *); arg != nullptr;
       arg = va_arg(ap, const char *)) {
    args.push_back(arg);
  }
  va_end(ap);
  args.push_back(nullptr);
  return set_cmd_v(args.data());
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

size_t command_word_count(const char *const *words) {
  size_t n = 0;
  while (words && words[n]) ++n;
  return n;
}
