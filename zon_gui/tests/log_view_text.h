// Window tests read what the user reads: the whole text of the main
// window's log view. Main thread, once the log view exists.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app_state.h"

inline std::string log_view_text() {
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(home.log_view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out(text);
  g_free(text);
  return out;
}
