// The history's location: the override, the setting, the XDG state
// directory, the home directory, in that order.
#include "history_location.h"

#include <glib.h>

#include <cstdlib>

#include "settings_file.h"

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string &text, const char *prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string join(const std::string &dir, const char *rest) {
  gchar *path = g_build_filename(dir.c_str(), rest, nullptr);
  std::string joined(path);
  g_free(path);
  return joined;
}

// Replaces the text between `from` and the first of `ends` after it.
void mask_between(std::string *text, size_t from, const char *ends) {
  // The end character itself is kept. With none found the mask runs to the end of the text, and an
  // empty range still gains the three stars.
  size_t end = text->find_first_of(ends, from);
  if (end == std::string::npos) end = text->size();
  text->replace(from, end - from, "***");
}

}  // namespace

HistoryLocation history_location_from_text(const std::string &text, const std::string &home) {
  HistoryLocation location;
  // The schemes are matched in lower case only; anything else keeps the default SQLite engine.
  if (starts_with(text, "postgresql://") || starts_with(text, "postgres://")) {
    location.engine = HistoryEngine::postgresql;
    location.target = text;
  } else if (starts_with(text, "~/")) {
    // Skips the two characters "~/", so "~/burns.db" with home /home/user gives
    // /home/user/burns.db. A lone "~" or "~name/" is taken literally.
    location.target = join(home, text.c_str() + 2);
  } else {
    location.target = text;
  }
  return location;
}

HistoryLocation history_location_choose(const char *env_value, const std::string &setting,
                                        const char *xdg_state_home, const std::string &home) {
  // An empty variable counts as unset. The override and the setting both pass through
  // history_location_from_text(), so either may name a server or start with "~/".
  if (env_value != nullptr && env_value[0] != '\0') {
    return history_location_from_text(env_value, home);
  }
  if (!setting.empty()) return history_location_from_text(setting, home);
  HistoryLocation location;
  if (xdg_state_home != nullptr && g_path_is_absolute(xdg_state_home)) {
    location.target = join(xdg_state_home, "zon_gui/history.db");
  } else {
    location.target = join(home, ".local/state/zon_gui/history.db");
  }
  return location;
}

HistoryLocation history_location_default(const std::string &setting) {
  return history_location_choose(getenv(kHistoryEnvVar), setting, getenv("XDG_STATE_HOME"),
                                 g_get_home_dir());
}

std::string history_user_setting() {
  gchar *path = g_build_filename(g_get_user_config_dir(), "zon_gui", "app_config.ini", nullptr);
  SettingsValues values;
  std::string ignored;
  bool read = settings_read_file(path, &values, &ignored);
  g_free(path);
  // A failed read looks the same as a missing key, so the choice falls through to the state
  // directory.
  return read ? values.history.value_or("") : std::string();
}

std::string history_location_display(const HistoryLocation &location) {
  std::string text = location.target;
  if (location.engine != HistoryEngine::postgresql) return text;
  // Masking works on a copy; the location keeps the real password for connecting.
  size_t authority = text.find("://") + 3;
  size_t authority_end = text.find_first_of("/?", authority);
  // Searches back from the end of the authority, so an "@" in the path or query is not taken for
  // the end of the user part. Without a "/" or "?" the whole text is searched.
  size_t at = text.rfind('@', authority_end);
  if (at != std::string::npos && at >= authority) {
    // The colon must come before the "@": a colon after it belongs to the port, and a user without
    // a password has nothing to mask.
    size_t colon = text.find(':', authority);
    if (colon != std::string::npos && colon < at) mask_between(&text, colon + 1, "@");
  }
  size_t query = text.find('?');
  for (size_t at_param = query; at_param != std::string::npos;
       at_param = text.find('&', at_param + 1)) {
    // The key with its "=" is 9 characters, and the separator before it makes the value start at
    // at_param + 10. Masking changes only text after at_param, so the search for the next "&"
    // stays valid.
    if (text.compare(at_param + 1, 9, "password=") == 0) mask_between(&text, at_param + 10, "&");
  }
  return text;
}
