// Helpers of the window tests, which wait and look the way a user does:
// by letting the window's main loop run, reading the log, and answering
// the message dialogs that come up. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app_state.h"

// Runs what the main loop has pending, without waiting for more.
inline void pump_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main loop until `pred` holds; false once `timeout_ms` have
// passed. The deadline is generous: it only ends a test that would hang.
template <class Pred>
bool run_until(Pred pred, int timeout_ms = 30000) {
  gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!pred()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// The whole text of the main window's log view, once it exists.
inline std::string log_view_text() {
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(home.log_view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out(text);
  g_free(text);
  return out;
}

// Answers every visible message dialog with OK and appends its text to
// `texts`. Meant to be called from a timer, so that a modal dialog the
// window runs is answered as a user would.
inline void answer_message_dialogs_with_ok(std::vector<std::string> &texts) {
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      gchar *text = nullptr;
      g_object_get(l->data, "text", &text, NULL);
      texts.push_back(text ? text : "");
      g_free(text);
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
    }
  }
  g_list_free(windows);
}
