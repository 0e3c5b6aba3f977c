// Where the burn history lives: a SQLite file or a PostgreSQL server, and
// which of the places a user can name wins. No GTK; any thread.
#pragma once

#include <string>

enum class HistoryEngine { sqlite, postgresql };

struct HistoryLocation {
  HistoryEngine engine = HistoryEngine::sqlite;
  std::string target;  // the file path, or the postgresql:// URI as given
};

// The environment variable that overrides every other choice.
constexpr const char *kHistoryEnvVar = "ZON_HISTORY";
// The key of the settings file's group "History" that names the history.
constexpr const char *kHistorySettingsKey = "history";

// The location named by `text`: a "postgresql://" or "postgres://" URI is a
// server, anything else a file path ("~/" at its start stands for `home`).
HistoryLocation history_location_from_text(const std::string &text, const std::string &home);

// The one rule that picks the history, from the first of:
// 1. `env_value` ($ZON_HISTORY) when not null and not empty;
// 2. `setting` (the settings file's "history" key) when not empty;
// 3. <xdg_state_home>/zon_gui/history.db when `xdg_state_home`
//    ($XDG_STATE_HOME) is an absolute path (a relative one is ignored, as
//    the XDG rules say);
// 4. <home>/.local/state/zon_gui/history.db.
HistoryLocation history_location_choose(const char *env_value, const std::string &setting,
                                        const char *xdg_state_home, const std::string &home);

// history_location_choose() with this process's environment and home
// directory, and `setting` as read by the caller.
HistoryLocation history_location_default(const std::string &setting);

// The "history" key of the user's settings file
// ($XDG_CONFIG_HOME/zon_gui/app_config.ini), or empty when there is none or
// it cannot be read: the `setting` the headless commands (zon-history,
// zon-batch) pass to history_location_default().
std::string history_user_setting();

// The location as it may be shown to the user: a URI's password (in its
// user part or as a "password" parameter) becomes "***".
std::string history_location_display(const HistoryLocation &location);
