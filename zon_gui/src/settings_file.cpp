// The remembered-choices file: its place, its key-file text, and a save
// that replaces the file whole or not at all.
#include "settings_file.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>

#include "file_write.h"

namespace {

// These strings are the file's format, and reading and writing share them: with one renamed,
// values saved under the old name would read as missing.
const char *const kKeyChip = "chip";
const char *const kKeyStora = "stora";
const char *const kKeyAddr = "addr";
const char *const kKeyNum = "num";
const char *const kKeyLst = "lst";
const char *const kKeyDownload = "download_bin_path";
const char *const kKeyMdlUnlockFirst = "mdl_unlock_first";

// A missing key and an unreadable value both make GLib return FALSE, so only the error tells them
// from a saved false. They become nullopt, and config_load_from then leaves the switch alone.
std::optional<bool> read_bool_key(GKeyFile *file, const char *key) {
  GError *error = nullptr;
  gboolean value = g_key_file_get_boolean(file, kSettingsGroup, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return value != FALSE;
}
const char *const kKeyHistory = "history";

// Slots count from 0 but keys from 1: slot 0 gives "mdl_recipe_1", slot 2 "mdl_recipe_3".
std::string recipe_key(int slot) { return "mdl_recipe_" + std::to_string(slot + 1); }

// GLib returns null for a missing key and also for a value that is not valid UTF-8, so both come
// back as nullopt. A key with an empty value gives an empty string instead.
std::optional<std::string> read_key(GKeyFile *file, const char *key) {
  gchar *value = g_key_file_get_string(file, kSettingsGroup, key, nullptr);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  g_free(value);
  return text;
}

// GKeyFile's own escapes (\s \n \t \r \\) undone; anything else is kept
// as it stands.
std::string unescape_value(const char *raw) {
  std::string out;
  for (const char *p = raw; *p; ++p) {
    // A backslash that ends the text is kept as it is. Without the p[1] test, ++p below would land
    // on the terminator and the loop's own ++p would step past it.
    if (*p != '\\' || p[1] == '\0') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps both characters: \q stays \q, while \\q becomes \q.
      default: out += '\\'; out += *p; break;
    }
  }
  return out;
}

// A file name, read as the bytes it was saved with: a name that is not
// UTF-8 (an older file system's encoding) is still the name of the file,
// while g_key_file_get_string would refuse it.
std::optional<std::string> read_file_name_key(GKeyFile *file, const char *key) {
  // The raw value is neither checked for UTF-8 nor unescaped, which is why unescape_value has to
  // follow.
  gchar *raw = g_key_file_get_value(file, kSettingsGroup, key, nullptr);
  if (raw == nullptr) return std::nullopt;
  std::string name = unescape_value(raw);
  g_free(raw);
  return name;
}

// Takes over the error and frees it, so the caller must not touch it afterwards. A null `out` only
// drops the message.
void take_error(GError *error, std::string *out) {
  if (out != nullptr) *out = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
}

// True for a directory as well, not only for a regular file.
bool file_exists(const std::string &path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

}  // namespace

SettingsPaths settings_paths(const std::string &beside_exe, const std::string &user_config_dir,
                             bool beside_dir_writable) {
  if (beside_dir_writable) return {beside_exe, beside_exe};
  gchar *user_file =
      g_build_filename(user_config_dir.c_str(), "zon_gui", "app_config.ini", nullptr);
  SettingsPaths paths{user_file, user_file};
  g_free(user_file);
  // Only `load` falls back; `save` stays in the user's directory. The first successful save
  // creates the file there, and later calls then read that one.
  if (!file_exists(paths.load) && file_exists(beside_exe)) paths.load = beside_exe;
  return paths;
}

bool settings_dir_writable(const std::string &dir) {
  return access(dir.c_str(), W_OK) == 0;
}

// On a parse failure *out is left as it was. On success it is reset first, so no value from an
// earlier use survives, even when the group is missing.
bool settings_parse(const std::string &text, SettingsValues *out, std::string *error) {
  GKeyFile *file = g_key_file_new();
  GError *err = nullptr;
  bool ok = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &err);
  if (!ok) {
    take_error(err, error);
  } else {
    *out = SettingsValues{};
    if (g_key_file_has_group(file, kSettingsGroup)) {
      out->has_history = true;
      out->chip = read_key(file, kKeyChip);
      out->stora = read_key(file, kKeyStora);
      out->addr = read_key(file, kKeyAddr);
      out->num = read_key(file, kKeyNum);
      out->lst = read_file_name_key(file, kKeyLst);
      out->download_bin_path = read_file_name_key(file, kKeyDownload);
      out->mdl_unlock_first = read_bool_key(file, kKeyMdlUnlockFirst);
      out->history = read_file_name_key(file, kKeyHistory);
      for (int slot = 0; slot < 3; ++slot) {
        out->mdl_recipes[slot] = read_file_name_key(file, recipe_key(slot).c_str());
      }
    }
  }
  g_key_file_free(file);
  return ok;
}

bool settings_read_file(const std::string &path, SettingsValues *out, std::string *error) {
  gchar *data = nullptr;
  gsize length = 0;
  GError *err = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &length, &err)) {
    take_error(err, error);
    return false;
  }
  std::string text(data, length);
  g_free(data);
  return settings_parse(text, out, error);
}

std::string settings_to_text(const SettingsValues &values) {
  GKeyFile *file = g_key_file_new();
  // An unset value is written as an empty one, so it reads back as "" and not as nullopt;
  // restore_size treats the two alike. GLib escapes the text here, which read_file_name_key undoes
  // for file names.
  auto set = [file](const char *key, const std::optional<std::string> &value) {
    g_key_file_set_string(file, kSettingsGroup, key, value.value_or("").c_str());
  };
  set(kKeyChip, values.chip);
  set(kKeyStora, values.stora);
  set(kKeyAddr, values.addr);
  set(kKeyNum, values.num);
  if (values.lst && !values.lst->empty()) set(kKeyLst, values.lst);
  if (values.download_bin_path && !values.download_bin_path->empty()) {
    set(kKeyDownload, values.download_bin_path);
  }
  // Tests whether the switch is set, not whether it is on: a false held in `values` is written
  // too.
  if (values.mdl_unlock_first) {
    g_key_file_set_boolean(file, kSettingsGroup, kKeyMdlUnlockFirst, *values.mdl_unlock_first);
  }
  if (values.history && !values.history->empty()) set(kKeyHistory, values.history);
  for (int slot = 0; slot < 3; ++slot) {
    const std::optional<std::string> &recipe = values.mdl_recipes[slot];
    if (recipe && !recipe->empty()) set(recipe_key(slot).c_str(), recipe);
  }
  gsize length = 0;
  gchar *data = g_key_file_to_data(file, &length, nullptr);
  std::string text(data, length);
  g_free(data);
  g_key_file_free(file);
  return text;
}

bool settings_write_file(const std::string &path, const SettingsValues &values,
                         std::string *error) {
  return write_file_whole(path, settings_to_text(values), 0644, true, error);
}
