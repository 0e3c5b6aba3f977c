// Shared UI helpers: message dialogs, image buttons, tooltips, sensitivity.
#include "ui_common.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app_state.h"

// Gives the windows their common GTK building blocks: modal messages, flat buttons, checked lookup
// of builder objects, byte-limited entries, closing on Escape and piecewise freeing of big lists.
// Lookups by id go through bind_widget, which turns a missing or wrongly typed object into a
// printed line and null, so widget_enable and widget_disable need home.builder set beforehand. The
// entry limit, Escape and list helpers only register callbacks, which do their work later on the
// main loop.
int msg_dialog(GtkWindow *parent, const char *text, GtkMessageType type,
               GtkButtonsType buttons) {
  // The text goes through "%s" so that a "%" typed by the user or carried in
  // a file name is shown and never read as a format.
  GtkWidget *dialog = gtk_message_dialog_new(parent, GTK_DIALOG_USE_HEADER_BAR, type,
                                             buttons, "%s", text ? text : "");
  // Runs a nested main loop until the user answers, so timers and other callbacks can still fire
  // before this returns.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

static GtkWidget *flat_button(const char *label, GtkWidget *image) {
  GtkWidget *button = gtk_button_new_with_label(label ? label : "");
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  if (image != nullptr) {
    gtk_button_set_image(GTK_BUTTON(button), image);
    // Without this the desktop's button-image setting could hide the picture when there is also a
    // label.
    gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
  }
  return button;
}

GtkWidget *btn_init_png(const char *label, const char *image) {
  GtkWidget *picture = nullptr;
  if (image != nullptr) {
    // Joined without a separator, so image must begin with "/": "/opt/zon/icon" and "/a.png" give
    // "/opt/zon/icon/a.png".
    std::string path = file_path.PATH_ICON_DIR + image;
    picture = gtk_image_new_from_file(path.c_str());
  }
  return flat_button(label, picture);
}

GtkWidget *btn_init(const char *label, const char *icon_name) {
  GtkWidget *icon = icon_name ? gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_BUTTON)
                              : nullptr;
  return flat_button(label, icon);
}

void set_widget_tooltip(GtkWidget *widget, const char *text) {
  if (widget == nullptr) return;
  g_object_set(widget, "has-tooltip", TRUE, NULL);
  gtk_widget_set_tooltip_text(widget, text);
}

GtkWidget *bind_widget(GtkBuilder *builder, const char *id, GType type, const char *missing) {
  GObject *object = (builder && id) ? gtk_builder_get_object(builder, id) : nullptr;
  // The type check matters because callers cast the result straight to the class they asked for.
  if (object == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(object, type) || !GTK_IS_WIDGET(object)) {
    if (missing != nullptr) {
      printf("%s\n", missing);
    } else {
      printf("have no find %s\n", id ? id : "(null)");
    }
    return nullptr;
  }
  // The builder's reference is not passed on, so callers must not unref the result.
  return GTK_WIDGET(object);
}

void widget_enable(const char *id) {
  if (GtkWidget *widget = bind_widget(home.builder, id)) gtk_widget_set_sensitive(widget, TRUE);
}

void widget_disable(const char *id) {
  if (GtkWidget *widget = bind_widget(home.builder, id)) gtk_widget_set_sensitive(widget, FALSE);
}

// "insert-text" of an entry limited by entry_limit_bytes.
static void insert_within_bytes(GtkEditable *editable, const gchar *text, gint length,
                                gint *position, gpointer max_bytes) {
  size_t limit = GPOINTER_TO_SIZE(max_bytes);
  size_t used = strlen(gtk_entry_get_text(GTK_ENTRY(editable)));
  // GTK passes -1 as the length when the text is NUL-terminated.
  size_t adding = length < 0 ? strlen(text) : static_cast<size_t>(length);
  if (used + adding <= limit) return;
  // The part that fits goes in through the same signal with this handler
  // blocked, as GTK's documentation shows for filtering an entry.
  g_signal_stop_emission_by_name(editable, "insert-text");
  // With a limit of 7, 5 bytes used and 4 arriving, 9 exceeds 7 and the room is 2; an entry
  // already over its limit gets 0 instead of a wrapped-round size.
  size_t fits = utf8_cut_length(text, adding, limit > used ? limit - used : 0);
  if (fits == 0) return;
  gpointer handler = reinterpret_cast<gpointer>(insert_within_bytes);
  // Blocking matches both function and data, so max_bytes has to be the very value given at
  // connect time.
  g_signal_handlers_block_by_func(editable, handler, max_bytes);
  // Passing position on lets the caller's insertion point move past what really went in.
  gtk_editable_insert_text(editable, text, static_cast<gint>(fits), position);
  g_signal_handlers_unblock_by_func(editable, handler, max_bytes);
}

void entry_limit_bytes(GtkEntry *entry, size_t max_bytes) {
  if (entry == nullptr) return;
  g_signal_connect(entry, "insert-text", G_CALLBACK(insert_within_bytes),
                   GSIZE_TO_POINTER(max_bytes));
}

namespace {

const char kMayCloseKey[] = "zon-escape-may-close";

gboolean escape_closes(GtkWidget *window, GdkEventKey *event, gpointer data) {
  // FALSE lets the key travel on to other handlers.
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  auto may_close = reinterpret_cast<bool (*)(gpointer)>(
      g_object_get_data(G_OBJECT(window), kMayCloseKey));
  // Without a stored check, Escape closes at once.
  if (may_close != nullptr && !may_close(data)) return FALSE;
  // Acts like the window's close button, so a "delete-event" handler still gets its say.
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

}  // namespace

void close_on_escape(GtkWidget *window, bool (*may_close)(gpointer), gpointer data) {
  // Kept on the window because the signal's one data pointer is already taken by the caller's
  // data.
  g_object_set_data(G_OBJECT(window), kMayCloseKey, reinterpret_cast<gpointer>(may_close));
  // After the default handler, which hands the key to the focused widget.
  g_signal_connect_after(window, "key-press-event", G_CALLBACK(escape_closes), data);
}

// Handlers run from inside this call, so the caller's state may have changed when it returns.
void widget_refresh() {
  while (gtk_events_pending()) gtk_main_iteration();
}

namespace {

// Main-loop time one slice of freeing may take.
constexpr gint64 kReleaseSliceUs = 8000;

gboolean release_slice(gpointer data) {
  auto *store = static_cast<GtkListStore *>(data);
  gint64 end = g_get_monotonic_time() + kReleaseSliceUs;
  GtkTreeIter iter;
  // Nothing is remembered between slices: earlier rows are gone, so the first remaining row is
  // where to resume.
  bool more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &iter);
  // The clock is read every 256 rows only.
  for (size_t done = 1; more; ++done) {
    // Removal moves iter to the next row and returns false after the last.
    more = gtk_list_store_remove(store, &iter);
    // The first clock check comes after 256 removals (256 & 255 is 0), so each slice makes
    // progress even when time is short.
    if (more && (done & 255) == 0 && g_get_monotonic_time() > end) return G_SOURCE_CONTINUE;
  }
  g_object_unref(store);
  return G_SOURCE_REMOVE;
}

}  // namespace

void list_store_release_gradually(GtkListStore *store) {
  // The extra reference keeps the store alive until release_slice drops it, even if the caller
  // lets go at once; the rows vanish for every other holder too.
  g_idle_add(release_slice, g_object_ref(store));
}
