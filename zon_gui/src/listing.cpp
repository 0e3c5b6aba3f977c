// Listing files: the path the window keeps in widget_params.lst_path, and
// how it follows the download image and shows in the command line's hint.
#include "listing.h"

#include <gtk/gtk.h>

#include <cstring>

#include "app_state.h"

static bool ends_with(const char *text, const char *ending) {
  size_t text_len = strlen(text), ending_len = strlen(ending);
  return text_len >= ending_len && strcmp(text + text_len - ending_len, ending) == 0;
}

bool lst_has_listing_ending(const char *path) {
  return path != nullptr && ends_with(path, ".lst");
}

std::string lst_candidate_for_image(const char *bin_path) {
  if (bin_path == nullptr || !ends_with(bin_path, ".bin")) return {};
  std::string candidate(bin_path, strlen(bin_path) - 4);
  return candidate + ".lst";
}

void commandline_input_line_entry(const char *text) {
  if (input_line_entry == nullptr) return;
  gtk_entry_set_placeholder_text(GTK_ENTRY(input_line_entry),
                                 text != nullptr ? text : "./zon help");
}

int load_lst_path(const char *path) {
  if (!lst_has_listing_ending(path)) {
    g_warning("File does not end with .lst: %s", path != nullptr ? path : "");
    return 0;
  }
  if (!g_file_test(path, G_FILE_TEST_EXISTS)) {
    g_warning("File does not exist: %s", path);
    return 0;
  }
  if (lst_check_menuitem != nullptr) {
    commandline_input_line_entry(path);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(lst_check_menuitem), TRUE);
  }
  return 1;
}

void lst_follow_download_image(const char *bin_path) {
  std::string candidate = lst_candidate_for_image(bin_path);
  if (candidate.empty() || candidate.size() >= sizeof widget_params.lst_path) return;
  FILE *file = fopen(candidate.c_str(), "r");
  if (file == nullptr) return;
  fclose(file);
  copy_text(widget_params.lst_path, candidate.c_str());
  load_lst_path(widget_params.lst_path);
}
