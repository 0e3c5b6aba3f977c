// Small UI helpers shared by every window: a message dialog, buttons with an
// image, tooltips, sensitivity by object id and flushing pending events.
// They keep no state of their own. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

// Runs a message dialog over `parent` (may be null) with a header bar, the
// given type and buttons, and `text` shown as it stands (a "%" is not a
// format). The dialog is destroyed before returning. Returns the GTK
// response code (Yes -8, No -9, Cancel -6, closed by the window manager -4).
int msg_dialog(GtkWindow *parent, const char *text, GtkMessageType type,
               GtkButtonsType buttons);

// A new button labelled `label`, without relief. When `image` is given (a
// file name beginning with "/", e.g. "/add_16.png") the button always shows
// the picture at PATH_ICON_DIR + image beside the label. The caller packs
// (and so owns) the button.
GtkWidget *btn_init_png(const char *label, const char *image);

// The same with a themed icon `icon_name` of button size (none when null).
GtkWidget *btn_init(const char *label, const char *icon_name);

// Looks up object `id` in `builder` for a module's bind step. When it is
// missing (or no builder is given) or is not a `type`, prints `missing`, by
// default "have no find <id>", and returns nullptr; start-up then goes on.
GtkWidget *bind_widget(GtkBuilder *builder, const char *id, GType type = GTK_TYPE_WIDGET,
                       const char *missing = nullptr);

// Turns "has-tooltip" on and sets the tooltip text of `widget`.
void set_widget_tooltip(GtkWidget *widget, const char *text);

// Make the object `id` of home.builder sensitive / insensitive. A missing
// object prints "have no find <id>" and nothing else changes.
void widget_enable(const char *id);
void widget_disable(const char *id);

// Keeps the text of `entry` within `max_bytes` bytes, the room of the field
// that mirrors it: an insertion (typed, pasted or set by the program) that
// would pass it is cut at a character boundary, so the entry shows exactly
// what the field holds. Main thread.
void entry_limit_bytes(GtkEntry *entry, size_t max_bytes);

// Processes GTK events until none is pending, so a change shows at once.
void widget_refresh();

// Makes Escape close `window` as its close button does (a "delete-event"
// first, so the window's own close rules apply), as Escape closes a
// question. A key that a focused control uses itself (an entry, a cell
// being edited) goes to that control first. With `may_close`, Escape closes
// only while it returns true for `data` (a window whose close would stop
// work in progress keeps that to its close button).
void close_on_escape(GtkWidget *window, bool (*may_close)(gpointer data) = nullptr,
                     gpointer data = nullptr);

// Takes a reference to `store`, which no view shows any more, and frees
// its rows a few milliseconds of the main loop's time at a time, so that
// letting go of a list of many thousand rows never stalls the window.
void list_store_release_gradually(GtkListStore *store);
