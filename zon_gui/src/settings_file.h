// The remembered-choices file without any widget: where it lives, what it
// holds and how it is read and written. The window's part (settings.h)
// selects the values in the widgets. GLib only, no GTK; tests call it
// directly. Any thread, though only the main thread uses it.
#pragma once

#include <optional>
#include <string>

// Group and keys of the file, in the order they are written.
constexpr const char *kSettingsGroup = "History";

// What a settings file holds. A key the file lacks is empty (std::nullopt):
// the loader then leaves that choice at its start-up default.
struct SettingsValues {
  bool has_history = false;  // the file has the "History" group
  std::optional<std::string> chip;
  std::optional<std::string> stora;
  std::optional<std::string> addr;
  std::optional<std::string> num;
  std::optional<std::string> lst;
  std::optional<std::string> download_bin_path;
  // The multi-device download's "unlock first" switch ("mdl_unlock_first",
  // true or false).
  std::optional<bool> mdl_unlock_first;
  // Where the burn history lives (history_location.h); only ever set by
  // hand, and kept when the window saves its choices.
  std::optional<std::string> history;
  // The recipe last used in each multi-device window slot
  // ("mdl_recipe_1".."mdl_recipe_3"), file names like the two above.
  std::optional<std::string> mdl_recipes[3];
};

// Where the file is read from and written to.
struct SettingsPaths {
  std::string load;
  std::string save;
};

// The one place that decides where the file lives. `beside_exe` is the file
// beside the executable (file_path.PATH_APP_CONFIG); `user_config_dir` the
// user's configuration directory (g_get_user_config_dir()).
// - The executable's directory is writable (a build tree, a portable copy):
//   the file beside it is read and written, as it always was.
// - It is not (a system-wide install): the file is written to
//   <user_config_dir>/zon_gui/app_config.ini. It is read from there once it
//   exists; until then a file beside the executable, when one is there, is
//   still read, so that shipped or earlier choices are not lost.
// `beside_dir_writable` is settings_dir_writable() of the executable's
// directory, a parameter so that tests can choose it.
SettingsPaths settings_paths(const std::string &beside_exe, const std::string &user_config_dir,
                             bool beside_dir_writable);

// True when the current process may create files in `dir` (access(W_OK):
// false for a read-only mount or a directory without write permission).
bool settings_dir_writable(const std::string &dir);

// Parses key-file text. Returns false with `error` set when the text is not
// a key file; true otherwise. Without a "History" group every value is
// empty; so is "mdl_unlock_first" when it is neither true nor false. The
// file names ("lst", "download_bin_path", "history", "mdl_recipe_N") come
// back as the bytes they were saved with, also when they are not UTF-8.
bool settings_parse(const std::string &text, SettingsValues *out, std::string *error);

// Reads and parses the file at `path`; false with `error` set (GLib's
// message) when it cannot be read (missing, a directory) or is not a key
// file.
bool settings_read_file(const std::string &path, SettingsValues *out, std::string *error);

// The key-file text of `values`: group "History" with "chip", "stora",
// "addr" and "num" always (an empty value when unset), then "lst",
// "download_bin_path" and "history" only when set and not empty, and
// "mdl_unlock_first" when set, then the "mdl_recipe_N" set and not empty.
std::string settings_to_text(const SettingsValues &values);

// Writes the text of `values` to `path` without ever leaving a half-written
// file there: the text goes to a temporary file in the same directory,
// which is then renamed over `path` (g_file_set_contents), so a crash or a
// full disk keeps the old file whole. The directory is created (0700) when
// missing. False with `error` set when anything fails; `path` is then
// untouched.
bool settings_write_file(const std::string &path, const SettingsValues &values,
                         std::string *error);
