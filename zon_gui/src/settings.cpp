// The main window's remembered choices: saved from widget_params, restored
// by selecting them in the widgets so that their own handlers run.
#include "settings.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "chip_table.h"
#include "listing.h"
#include "memory_ops.h"
#include "multi_download/mdl_window.h"
#include "startup.h"

namespace {

// The address entry shows at most this many characters of a saved address.
constexpr glong kSavedAddrChars = 10;

void restore_chip(const std::optional<std::string> &chip) {
  if (home.chip_combo == nullptr) return;
  int row = get_mcu_config_by_index(chip ? chip->c_str() : nullptr);
  gtk_combo_box_set_active(GTK_COMBO_BOX(home.chip_combo), row);
}

void restore_size(const std::optional<std::string> &num) {
  // A file without "num" (only a hand-edited one) or with an empty one
  // leaves the size at its default rather than offering an empty size.
  if (home.num_combo == nullptr || !num || num->empty()) return;
  if (num->size() >= sizeof widget_params.num) {
    g_warning("Saved size too long, not restored: %s", num->c_str());
    return;
  }
  int position = get_UI_num_index(num->c_str());
  if (position < 0) {
    gtk_combo_box_text_prepend_text(GTK_COMBO_BOX_TEXT(home.num_combo), num->c_str());
    position = 0;
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(home.num_combo), position);
}

void restore_address(const std::optional<std::string> &addr) {
  if (!addr) return;
  // The key file hands out UTF-8 only, so characters can be counted.
  gchar *shown = g_utf8_substring(addr->c_str(), 0, kSavedAddrChars);
  if (home.addr_entry != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(home.addr_entry), shown);
  } else {
    copy_text(widget_params.addr, shown);
  }
  g_free(shown);
}

// A file named on the command line was taken at start-up: it wins over the
// remembered one, and so does the listing found beside it.
void restore_download(const std::optional<std::string> &path) {
  if (!path || path->empty() || home.bin_path_from_args == 1) return;
  // The chooser offers only what a Download could send.
  if (test_path_access(path->c_str()) != 1) {
    g_warning("Saved download file no longer exists, not restored: %s", path->c_str());
    return;
  }
  set_file_choose_btn_with_filename(*path);
}

void restore_listing(const std::optional<std::string> &path) {
  if (!path || path->empty()) return;
  if (home.bin_path_from_args == 1 && !widget_params.lst_path.empty()) return;
  // A remembered listing that is gone is not taken (load_lst_path leaves
  // the listing found beside the image in place).
  load_lst_path(*path);
  // The download file's listing may have turned "Use .lst" on; the hint
  // then shows the listing that is really used.
  if (home.use_lst == 1) commandline_input_line_entry(widget_params.lst_path.c_str());
}

const char *or_empty(const std::optional<std::string> &value) {
  return value ? value->c_str() : "";
}

}  // namespace

SettingsPaths config_paths() {
  gchar *dir = g_path_get_dirname(file_path.PATH_APP_CONFIG.c_str());
  bool writable = settings_dir_writable(dir);
  g_free(dir);
  return settings_paths(file_path.PATH_APP_CONFIG, g_get_user_config_dir(), writable);
}

void config_save() {
  SettingsValues values;
  values.chip = widget_params.chip;
  values.stora = widget_params.storation;
  values.addr = widget_params.addr;
  values.num = widget_params.num;
  values.lst = widget_params.lst_path;
  values.download_bin_path = widget_params.bin_path;
  // Off is the default, and a file without the key reads as off.
  if (mdl_unlock_first()) values.mdl_unlock_first = true;
  for (int slot = 0; slot < 3; ++slot) {
    std::string recipe = mdl_last_recipe(slot);
    if (!recipe.empty()) values.mdl_recipes[slot] = recipe;
  }
  // The window has no control for the history's place: what the user wrote
  // into the file stays there.
  SettingsPaths paths = config_paths();
  SettingsValues saved;
  std::string error;
  if (settings_read_file(paths.load, &saved, &error)) values.history = saved.history;
  if (!settings_write_file(paths.save, values, &error)) {
    g_warning("Failed to save config file: %s", error.c_str());
  }
}

void config_load() { config_load_from(config_paths().load.c_str()); }

void config_load_from(const char *path) {
  SettingsValues saved;
  std::string error;
  if (!settings_read_file(path, &saved, &error)) {
    g_warning("Failed to load config file: %s", error.c_str());
    return;
  }
  if (!saved.has_history) return;
  restore_chip(saved.chip);
  restore_size(saved.num);
  restore_address(saved.addr);
  restore_download(saved.download_bin_path);
  restore_listing(saved.lst);
  if (saved.mdl_unlock_first) mdl_set_unlock_first(*saved.mdl_unlock_first);
  for (int slot = 0; slot < 3; ++slot) {
    if (saved.mdl_recipes[slot]) mdl_set_last_recipe(slot, *saved.mdl_recipes[slot]);
  }
  printf("History: %s %s %s %s\n", or_empty(saved.chip), or_empty(saved.stora),
         or_empty(saved.addr), or_empty(saved.num));
  printf("download_bin_path: %s\n", or_empty(saved.download_bin_path));
  printf("lst: %s\n", or_empty(saved.lst));
}
