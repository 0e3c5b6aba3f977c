// Helpers of the window tests, which wait and look the way a user does:
// by letting the window's main loop run, reading the log, and answering
// the message dialogs that come up. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app_state.h"
#include "bar_look.h"
#include "bar_style.h"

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

// Answers every visible message dialog as a user who agrees: Yes to a
// question, OK to anything else; appends each dialog's text to `texts`.
inline void answer_message_dialogs_with_yes(std::vector<std::string> &texts) {
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      gchar *text = nullptr;
      GtkMessageType type = GTK_MESSAGE_INFO;
      g_object_get(l->data, "text", &text, "message-type", &type, NULL);
      texts.push_back(text ? text : "");
      g_free(text);
      gtk_dialog_response(GTK_DIALOG(l->data),
                          type == GTK_MESSAGE_QUESTION ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    }
  }
  g_list_free(windows);
}

// What a progress bar shows of its state, as the user and assistive tools
// see it: the look its style class gives, the accessible description, and
// the colour it is painted in.
enum class Tint { kNone, kRed, kGreen, kBlue, kOther };

// The strongest colour the bar is painted in: the bar drawn into an image
// as on screen, and the mean of its clearly coloured pixels (grey, white
// and black do not count) named by its strongest channel; kNone when
// nothing is coloured (an empty or grey bar).
inline Tint painted_tint(GtkWidget *bar) {
  int width = gtk_widget_get_allocated_width(bar), height = gtk_widget_get_allocated_height(bar);
  if (width <= 0 || height <= 0) return Tint::kNone;
  // A new style class asks for a new layout; drawing waits for none.
  GtkAllocation allocation;
  gtk_widget_get_allocation(bar, &allocation);
  gtk_widget_size_allocate(bar, &allocation);
  cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t *cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  gtk_widget_draw(bar, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  const unsigned char *data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  long sum[3] = {0, 0, 0}, count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t pixel;
      memcpy(&pixel, data + y * stride + x * 4, 4);
      int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      int high = std::max(r, std::max(g, b)), low = std::min(r, std::min(g, b));
      if (high - low < 60) continue;
      sum[0] += r;
      sum[1] += g;
      sum[2] += b;
      ++count;
    }
  }
  cairo_surface_destroy(image);
  if (count < 20) return Tint::kNone;
  long r = sum[0], g = sum[1], b = sum[2];
  if (r > g && r > b) return Tint::kRed;
  if (g > r && g > b) return Tint::kGreen;
  if (b > r && b > g) return Tint::kBlue;
  return Tint::kOther;
}

// The accessible description of a widget ("failed"), as a screen reader
// reads it.
inline std::string accessible_description(GtkWidget *widget) {
  const char *text = atk_object_get_description(gtk_widget_get_accessible(widget));
  return text ? text : "";
}

// The tags on the text of the log's first line holding `part` (every tag
// that covers all of it), or {"(no such line)"}.
inline std::set<std::string> log_line_tags(const std::string &part) {
  std::string all = log_view_text();
  size_t at = all.find(part);
  if (at == std::string::npos) return {"(no such line)"};
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(home.log_view));
  glong first = g_utf8_pointer_to_offset(all.c_str(), all.c_str() + at);
  glong last = first + g_utf8_strlen(part.c_str(), -1) - 1;
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, static_cast<gint>(first));
  gtk_text_buffer_get_iter_at_offset(buffer, &end, static_cast<gint>(last));
  std::set<std::string> tags;
  GSList *list = gtk_text_iter_get_tags(&start);
  for (GSList *l = list; l; l = l->next) {
    GtkTextTag *tag = GTK_TEXT_TAG(l->data);
    gchar *name = nullptr;
    g_object_get(tag, "name", &name, NULL);
    if (name != nullptr && gtk_text_iter_has_tag(&end, tag)) tags.insert(name);
    g_free(name);
  }
  g_slist_free(list);
  return tags;
}

// Presses a key on `widget` (a window, or the control that has the focus)
// as the keyboard would: the key-press event goes through the widget's
// handlers, a window's handing it on to its focused control.
inline void press_key(GtkWidget *widget, guint keyval) {
  GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->key.keyval = keyval;
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

namespace window_test_detail {

inline void collect_mnemonics(GtkWidget *widget, std::vector<std::pair<guint, std::string>> *keys) {
  if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) {
    guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(widget));
    if (key != GDK_KEY_VoidSymbol) {
      keys->emplace_back(gdk_keyval_to_lower(key), gtk_label_get_label(GTK_LABEL(widget)));
    }
  }
  // Menus hold their items' keys for themselves: a window's keys are those
  // of its own controls and of its menu bar's titles.
  if (GTK_IS_MENU(widget)) return;
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget *child, gpointer data) {
      collect_mnemonics(child, static_cast<std::vector<std::pair<guint, std::string>> *>(data));
    }, keys);
  }
}

}  // namespace window_test_detail

// The Alt+letter keys that more than one control of a window answers, as
// the built window has them ("u: _unlock first / _upgrade"); empty when
// every key is unique.
inline std::vector<std::string> window_mnemonic_clashes(GtkWidget *window) {
  std::vector<std::pair<guint, std::string>> keys;
  window_test_detail::collect_mnemonics(window, &keys);
  std::vector<std::string> clashes;
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[i].first == keys[j].first) clashes.push_back(keys[i].second + " / " + keys[j].second);
    }
  }
  return clashes;
}

// Runs the main loop until `window` has drawn itself once more: it is then
// mapped on the display, laid out and done with what showing it started.
inline bool wait_window_drawn(GtkWidget *window) {
  bool drawn = false;
  gulong handler = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer flag) {
                                            *static_cast<bool *>(flag) = true;
                                            return FALSE;
                                          }),
                                          &drawn);
  gtk_widget_queue_draw(window);
  bool ok = run_until([&drawn] { return drawn; });
  g_signal_handler_disconnect(window, handler);
  return ok;
}

// The widgets that Tab stops at in `window`, in order, one round. Walked
// once the window is on the display: right after it is shown, on a busy
// machine, moving on from its first control can find nothing further (the
// events of its showing still to come), which would read as a round of one.
inline std::vector<GtkWidget *> tab_stops(GtkWidget *window) {
  std::vector<GtkWidget *> stops;
  if (!wait_window_drawn(window)) return stops;
  gtk_window_set_focus(GTK_WINDOW(window), nullptr);
  for (int i = 0; i < 400; ++i) {
    if (!gtk_widget_child_focus(window, GTK_DIR_TAB_FORWARD)) break;
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus == nullptr || (!stops.empty() && focus == stops.front())) break;
    stops.push_back(focus);
  }
  return stops;
}

// Saves what `window` shows as ZON_TEST_SHOT_DIR/NAME.png when that
// variable is set (to look at a window's states by eye); does nothing
// otherwise, so tests never depend on it.
inline void save_window_shot(GtkWidget *window, const char *name) {
  const char *dir = g_getenv("ZON_TEST_SHOT_DIR");
  if (dir == nullptr || *dir == '\0' || !gtk_widget_get_realized(window)) return;
  // The picture is taken once two grabs in a row agree: the window has
  // drawn the state just set (and over a dialog just closed).
  GdkWindow *gdk_window = gtk_widget_get_window(window);
  GdkPixbuf *shot = nullptr;
  for (int attempt = 0; attempt < 8; ++attempt) {
    gint64 until = g_get_monotonic_time() + 50 * 1000;
    while (g_get_monotonic_time() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf *next = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                                 gdk_window_get_height(gdk_window));
    bool same = shot != nullptr && next != nullptr &&
                gdk_pixbuf_get_byte_length(shot) == gdk_pixbuf_get_byte_length(next) &&
                memcmp(gdk_pixbuf_read_pixels(shot), gdk_pixbuf_read_pixels(next),
                       gdk_pixbuf_get_byte_length(shot)) == 0;
    if (shot != nullptr) g_object_unref(shot);
    shot = next;
    if (same && attempt >= 2) break;
  }
  if (shot == nullptr) return;
  std::string path = std::string(dir) + "/" + name + ".png";
  gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, NULL);
  g_object_unref(shot);
}
