// The part of the main window that the fault tests drive: the command input
// line, Cancel, Clear, the bar and the log, built from a small UI definition
// with the real init functions, and read back as a user reads them. Main
// thread; the GTK main loop runs only while a test waits.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <string>

#include "app_state.h"
#include "entries.h"
#include "output_log.h"
#include "progress.h"
#include "window_test_support.h"

namespace faulttest {

inline const char kMainUi[] = R"(<interface>
<object class="GtkWindow" id="mainwindow">
 <child><object class="GtkBox" id="outer"><property name="orientation">vertical</property>
  <child><object class="GtkBox" id="control_grid">
   <child><object class="GtkButton" id="clear_btn"/></child>
  </object></child>
  <child><object class="GtkEntry" id="input_line_entry"/></child>
  <child><object class="GtkButton" id="cancel_btn"/></child>
  <child><object class="GtkProgressBar" id="progressbar"/></child>
  <child><object class="GtkScrolledWindow" id="log_win">
   <property name="min-content-height">200</property>
   <child><object class="GtkTextView" id="log_window"/></child>
  </object></child>
 </object></child>
</object>
</interface>)";

class MainLogWindow {
 public:
  // Builds and shows the window; home.builder points at it until close().
  void open() {
    builder_ = gtk_builder_new_from_string(kMainUi, -1);
    home.builder = builder_;
    window_ = widget("mainwindow");
    log_window_init(builder_);
    progressbar_init(builder_);
    input_line_entry_init(builder_);
    clear_btn_init(builder_);
    cancle_btn_init(builder_);
    gtk_widget_show_all(window_);
  }

  void close() {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (builder_ != nullptr) g_object_unref(builder_);
    window_ = nullptr;
    builder_ = nullptr;
  }

  GtkWidget *widget(const char *id) { return GTK_WIDGET(gtk_builder_get_object(builder_, id)); }

  std::string log_text() { return log_view_text(); }
  bool log_has(const std::string &part) { return log_text().find(part) != std::string::npos; }

  std::string bar_text() {
    const char *text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(home.progress_bar));
    return text ? text : "";
  }

  // Types `command` into the input line and presses Enter.
  void type_command(const std::string &command) {
    GtkWidget *entry = widget("input_line_entry");
    gtk_entry_set_text(GTK_ENTRY(entry), command.c_str());
    gtk_widget_activate(entry);
  }

  // Milliseconds from a click on Clear until the log is empty; -1 when that
  // takes over five seconds. The click waits in the main loop at the
  // priority of the display's events, as a user's click does, behind
  // whatever the window has queued at that priority or above.
  long clear_answer_ms() {
    const gint64 clicked = g_get_monotonic_time();
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer button) -> gboolean {
      gtk_button_clicked(GTK_BUTTON(button));
      return G_SOURCE_REMOVE;
    }, widget("clear_btn"), nullptr);
    if (!run_until([this] { return log_text().empty(); }, 5000)) return -1;
    return long((g_get_monotonic_time() - clicked) / 1000);
  }

 private:
  GtkBuilder *builder_ = nullptr;
  GtkWidget *window_ = nullptr;
};

}  // namespace faulttest
