// Tool and Help menus: they open the secondary windows, point to the user
// guide and show About.
#include "menus.h"

#include "app_state.h"
#include "evk_upgrade/evk_upgrade.h"
#include "history/history_window.h"
#include "multi_download/mdl_window.h"
#include "ui_common.h"
#include "var_viewer/var_viewer.h"

namespace {

// Null while there is no main window; GTK accepts that as a dialog parent and opens the dialog
// without one.
GtkWindow *main_window() {
  return home.main_window != nullptr ? GTK_WINDOW(home.main_window) : nullptr;
}

void mdl_menuitem_activate(GtkMenuItem *, gpointer) { mdl_init(); }
void upfw_menuitem_activate(GtkMenuItem *, gpointer) { upfw_init(); }
void var_menuitem_activate(GtkMenuItem *, gpointer) { var_tool_init(); }
void history_menuitem_activate(GtkMenuItem *, gpointer) { history_window_open(); }

// Hangs a new, empty menu under the bar item named `id` and returns it for add_item to fill. The
// bar item keeps the menu, so callers free nothing; on null they add no items.
GtkWidget *attach_submenu(GtkBuilder *builder, const char *id) {
  GtkWidget *bar_item = bind_widget(builder, id, GTK_TYPE_MENU_ITEM);
  if (bar_item == nullptr) return nullptr;
  GtkWidget *menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(bar_item), menu);
  return menu;
}

// `data` reaches the handler unchanged at every activation, so whatever it points to must live as
// long as the item.
void add_item(GtkWidget *menu, const char *label, GCallback handler, gpointer data) {
  GtkWidget *item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", handler, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  // GTK 3 widgets start hidden, and opening a menu does not show its items.
  gtk_widget_show(item);
}

}  // namespace

void menubar_tool_init(GtkBuilder *builder) {
  GtkWidget *menu = attach_submenu(builder, "menubar_tool");
  if (menu == nullptr) return;
  add_item(menu, "Mutiple download", G_CALLBACK(mdl_menuitem_activate), nullptr);
  add_item(menu, "Upgrade EVK", G_CALLBACK(upfw_menuitem_activate), nullptr);
  add_item(menu, "Global var", G_CALLBACK(var_menuitem_activate), nullptr);
  add_item(menu, "History", G_CALLBACK(history_menuitem_activate), nullptr);
}

void menubar_help_init(GtkBuilder *builder) {
  GtkWidget *menu = attach_submenu(builder, "menubar_help");
  if (menu == nullptr) return;
  add_item(menu, "User guide", G_CALLBACK(user_guide_menuitem_activate), nullptr);
  // Passes the address of the flag, not its value, because the handler both tests and sets it.
  add_item(menu, "About", G_CALLBACK(about_menuitem_activate), &home.about_open);
}

// The guide is looked for beside the tool: "/opt/zon/tool" gives "/opt/zon/doc/index.html". A
// null, empty or bare name has the directory ".", which gives "./doc/index.html", relative to the
// working directory.
std::string user_guide_path(const char *tool_path) {
  gchar *dir = g_path_get_dirname(tool_path != nullptr ? tool_path : "");
  gchar *guide = g_build_filename(dir, "doc", "index.html", nullptr);
  std::string path(guide);
  g_free(guide);
  g_free(dir);
  return path;
}

namespace {

void tell_guide_not_opened(const std::string &guide, const char *why) {
  gchar *text = g_strdup_printf("Cannot open the user guide %s: %s", guide.c_str(), why);
  msg_dialog(main_window(), text, GTK_MESSAGE_WARNING, GTK_BUTTONS_CANCEL);
  g_free(text);
}

}  // namespace

// The guide goes to the desktop's handler of HTML files through GIO, which
// says at once when there is none. (GTK's own call, given a parent window,
// asks the desktop portal instead and reports success before the portal
// has even answered, so a missing browser went unsaid.)
void user_guide_open() {
  std::string guide = user_guide_path(file_path.PATH_TOOL.c_str());
  // Tested first so that a missing guide gets its own message with the path looked for; a
  // directory of that name counts as missing too.
  if (!g_file_test(guide.c_str(), G_FILE_TEST_IS_REGULAR)) {
    gchar *text = g_strdup_printf("No user guide is installed: %s not found", guide.c_str());
    msg_dialog(main_window(), text, GTK_MESSAGE_WARNING, GTK_BUTTONS_CANCEL);
    g_free(text);
    return;
  }
  GFile *file = g_file_new_for_path(guide.c_str());
  GError *error = nullptr;
  // Null when no application handles the file's type, with the reason left in `error`.
  GAppInfo *handler = g_file_query_default_handler(file, nullptr, &error);
  if (handler != nullptr) {
    GdkAppLaunchContext *context = gdk_display_get_app_launch_context(gdk_display_get_default());
    GList *files = g_list_append(nullptr, file);
    // `error` is still null here, since a handler was found, so it can be passed on; a failed
    // launch then ends in the same report below as a failed query.
    g_app_info_launch(handler, files, G_APP_LAUNCH_CONTEXT(context), &error);
    // Frees only the list node; the reference to `file` is dropped at the end.
    g_list_free(files);
    g_object_unref(context);
    g_object_unref(handler);
  }
  if (error != nullptr) {
    tell_guide_not_opened(guide, error->message);
    g_error_free(error);
  }
  g_object_unref(file);
}

void user_guide_menuitem_activate(GtkMenuItem *, gpointer) {
  // Like msg_dialog, with a header bar, plus the button that opens the guide.
  GtkWidget *dialog =
      gtk_message_dialog_new(main_window(), GTK_DIALOG_USE_HEADER_BAR, GTK_MESSAGE_INFO,
                             GTK_BUTTONS_NONE, "%s", kUserGuideText);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Open the guide", kUserGuideOpenResponse, "_OK",
                         GTK_RESPONSE_OK, NULL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Blocks in a nested main loop until an answer. Closing the window or pressing Escape gives
  // another response code, so only the guide button opens the guide.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroyed before the guide is opened, so that a warning from user_guide_open does not appear
  // on top of this dialog.
  gtk_widget_destroy(dialog);
  if (response == kUserGuideOpenResponse) user_guide_open();
}

// `about_open` points to an int that is 1 while the dialog is up. gtk_dialog_run keeps dispatching
// events, so this handler can be entered again before it returns; the second call then sees 1 and
// leaves. The flag must therefore be set before the run and cleared after it, or About would never
// open again.
void about_menuitem_activate(GtkMenuItem *, gpointer about_open) {
  int *open = static_cast<int *>(about_open);
  if (open == nullptr || *open == 1) return;
  *open = 1;
  GtkWidget *about = gtk_about_dialog_new();
  GtkAboutDialog *dialog = GTK_ABOUT_DIALOG(about);
  gtk_window_set_transient_for(GTK_WINDOW(about), main_window());
  gtk_about_dialog_set_program_name(dialog, "Vantor ZON");
  gtk_about_dialog_set_version(dialog, ZON_VERSION_TEXT);
  gtk_about_dialog_set_comments(dialog, "Vantor Zonwork(ZON)");
  gtk_about_dialog_set_copyright(dialog, "Copyright \u00a9 2026 The Vantor ZON developers");
  gtk_about_dialog_set_website(dialog, "https://vantor.example.org");
  gtk_about_dialog_set_website_label(dialog, "vantor-net");
  gtk_dialog_run(GTK_DIALOG(about));
  *open = 0;
  // gtk_dialog_run returns on a response but leaves the dialog alive, so it is destroyed here.
  gtk_widget_destroy(about);
}
