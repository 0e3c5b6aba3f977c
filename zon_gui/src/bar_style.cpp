// The bar looks as style classes and their style sheet; see bar_style.h.
#include "bar_style.h"

namespace {

// Every bar shown here is a little thicker than the theme's hairline, so its
// colour reads at a glance. A failure fills the bar with the theme's error
// colour and sets its text in bold in that colour; a success uses the theme's success colour; a cancel a grey halfway
// between the text and the background, which reads as "stopped" in light
// and dark themes alike. The pulse of a running command keeps the theme's
// own look.
const char kBarCss[] =
    "progressbar.zon-bar trough, progressbar.zon-bar progress { min-height: 10px; }\n"
    "progressbar.zon-bar-failed progress {"
    " background-image: none; background-color: @error_color; border-color: @error_color; }\n"
    "progressbar.zon-bar-failed text { font-weight: bold; color: @error_color; }\n"
    "progressbar.zon-bar-succeeded progress {"
    " background-image: none; background-color: @success_color;"
    " border-color: @success_color; }\n"
    "progressbar.zon-bar-cancelled progress {"
    " background-image: none; background-color: mix(@theme_fg_color, @theme_bg_color, 0.55);"
    " border-color: mix(@theme_fg_color, @theme_bg_color, 0.45); }\n"
    "progressbar.zon-bar-cancelled text { font-style: italic; }\n";

const BarLook kShownLooks[] = {BarLook::kRunning, BarLook::kSucceeded, BarLook::kFailed,
                               BarLook::kCancelled};

}  // namespace

void bar_style_install() {
  static bool installed = false;
  GdkScreen *screen = gdk_screen_get_default();
  if (installed || screen == nullptr) return;
  installed = true;
  GtkCssProvider *provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kBarCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void bar_style_show(GtkWidget *bar, BarLook look) {
  if (bar == nullptr) return;
  bar_style_install();
  GtkStyleContext *style = gtk_widget_get_style_context(bar);
  gtk_style_context_add_class(style, "zon-bar");
  for (BarLook other : kShownLooks) {
    if (other != look) gtk_style_context_remove_class(style, bar_look_class(other));
  }
  if (const char *wanted = bar_look_class(look)) gtk_style_context_add_class(style, wanted);
  AtkObject *accessible = gtk_widget_get_accessible(bar);
  const char *name = bar_look_name(look);
  if (accessible != nullptr && g_strcmp0(atk_object_get_description(accessible), name) != 0) {
    atk_object_set_description(accessible, name);
  }
}

BarLook bar_style_shown(GtkWidget *bar) {
  if (bar == nullptr) return BarLook::kIdle;
  GtkStyleContext *style = gtk_widget_get_style_context(bar);
  for (BarLook look : kShownLooks) {
    if (gtk_style_context_has_class(style, bar_look_class(look))) return look;
  }
  return BarLook::kIdle;
}
