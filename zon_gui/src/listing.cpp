// Listing files: the path the window keeps in widget_params.lst_path, and
// how it follows the download image and shows in the command line's hint.
#include "listing.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cstring>

#include "app_state.h"
#include "output_log.h"
#include "ui_common.h"

// Ties one listing path, widget_params.lst_path, to the "Use .lst" item and to the placeholder of
// the command entry. A path arrives through load_lst_path, which checks ending and existence, or
// from the file dialog through lst_take_chosen_file, which checks the ending alone. Both then
// check the menu item, whose "toggled" handler sets home.use_lst. Until menubar_file_init has
// built the menu, an accepted path is only stored; that function takes it up again as its last
// step.
static bool ends_with(const char *text, const char *ending) {
  size_t text_len = strlen(text), ending_len = strlen(ending);
  return text_len >= ending_len && strcmp(text + text_len - ending_len, ending) == 0;
}

bool lst_has_listing_ending(const char *path) {
  return path != nullptr && ends_with(path, ".lst");
}

std::string lst_candidate_for_image(const char *bin_path) {
  if (bin_path == nullptr || !ends_with(bin_path, ".bin")) return {};
  // The 4 is the length of ".bin": "out/fw.bin" has 10 characters, so the first 6, "out/fw", are
  // kept and the result is "out/fw.lst".
  std::string candidate(bin_path, strlen(bin_path) - 4);
  return candidate + ".lst";
}

void commandline_input_line_entry(const char *file_name) {
  if (input_line_entry == nullptr) return;
  if (file_name == nullptr) {
    gtk_entry_set_placeholder_text(GTK_ENTRY(input_line_entry), "./zon help");
    return;
  }
  // GTK takes UTF-8 only, while a file name may be in another encoding. The converted copy belongs
  // to this function, and the entry keeps its own, so it is freed right after.
  gchar *shown = g_filename_display_name(file_name);
  gtk_entry_set_placeholder_text(GTK_ENTRY(input_line_entry), shown);
  g_free(shown);
}

int load_lst_path(const std::string &path) {
  if (!lst_has_listing_ending(path.c_str())) {
    g_warning("File does not end with .lst: %s", path.c_str());
    return 0;
  }
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    g_warning("File does not exist: %s", path.c_str());
    return 0;
  }
  // menubar_file_init passes this very string as `path`; assigning it to itself leaves it
  // unchanged.
  widget_params.lst_path = path;
  if (lst_check_menuitem != nullptr) {
    // Set directly because an item that is already checked emits no "toggled", which would leave
    // the old path in the hint.
    commandline_input_line_entry(path.c_str());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(lst_check_menuitem), TRUE);
  }
  return 1;
}

bool lst_follow_download_image(const std::string &bin_path) {
  std::string candidate = lst_candidate_for_image(bin_path.c_str());
  // Tested before load_lst_path so that an image without a listing beside it passes without a
  // warning.
  if (candidate.empty() || access(candidate.c_str(), R_OK) != 0) return false;
  return load_lst_path(candidate) == 1;
}

void lst_check_menuitem_toggled(GtkCheckMenuItem *item, gpointer) {
  if (gtk_check_menu_item_get_active(item)) {
    home.use_lst = 1;
    commandline_input_line_entry(widget_params.lst_path.c_str());
  } else {
    home.use_lst = 0;
    commandline_input_line_entry(nullptr);
  }
}

void lst_take_chosen_file(const char *name) {
  if (name == nullptr) return;
  if (!lst_has_listing_ending(name)) {
    text_view_print(home.log_view, "please select *.lst file!\n");
    widget_params.lst_path.clear();
    commandline_input_line_entry(nullptr);
    g_warning("File does not end with .lst: %s", name);
    return;
  }
  widget_params.lst_path = name;
  if (lst_check_menuitem == nullptr) return;
  GtkCheckMenuItem *check = GTK_CHECK_MENU_ITEM(lst_check_menuitem);
  // Checking an item that is already checked emits nothing, so the hint is
  // brought up to date here; otherwise "toggled" does it.
  if (gtk_check_menu_item_get_active(check)) {
    commandline_input_line_entry(widget_params.lst_path.c_str());
  } else {
    gtk_check_menu_item_set_active(check, TRUE);
  }
}

void lst_menuitem_activate(GtkMenuItem *, gpointer) {
  GtkWidget *dialog = gtk_file_chooser_dialog_new(
      "open *.lst file", home.main_window != nullptr ? GTK_WINDOW(home.main_window) : nullptr,
      GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
      GTK_RESPONSE_ACCEPT, NULL);
  gchar *name = nullptr;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  }
  // The chosen name is a separate allocation, so it outlives the dialog. After a cancel it is
  // still null, which g_free accepts.
  gtk_widget_destroy(dialog);
  if (name != nullptr) lst_take_chosen_file(name);
  g_free(name);
}

void menubar_file_init(GtkBuilder *builder) {
  GtkWidget *file_item = bind_widget(builder, "menubar_file", GTK_TYPE_MENU_ITEM);
  if (file_item == nullptr) return;
  GtkWidget *menu = gtk_menu_new();
  GtkWidget *open_item = gtk_menu_item_new_with_label("Open .lst");
  set_widget_tooltip(open_item, "If you need to use bin.lst, please check use .lst!");
  lst_check_menuitem = gtk_check_menu_item_new_with_label("Use .lst");
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(lst_check_menuitem), FALSE);
  // No handler is connected yet, so the flag is matched to the unchecked item by hand.
  home.use_lst = 0;
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open_item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), lst_check_menuitem);
  gtk_widget_show_all(menu);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(file_item), menu);
  // Must come before the load_lst_path call below: checking the item there sets home.use_lst only
  // through this handler.
  g_signal_connect(lst_check_menuitem, "toggled", G_CALLBACK(lst_check_menuitem_toggled),
                   nullptr);
  g_signal_connect(open_item, "activate", G_CALLBACK(lst_menuitem_activate),
                   lst_check_menuitem);
  // A listing taken before the menu existed (the one beside the image named
  // on the command line) is the listing in use.
  if (!widget_params.lst_path.empty()) load_lst_path(widget_params.lst_path);
}
