// The device menu ("Dev%d" radio items, "Add device"), the device label entry
// and the window title. Main thread only: every function here runs on the
// GTK main loop. The menu reads the device lists only through copies taken
// under the list guard and never calls GTK while it holds the guard.
#pragma once

#include <gtk/gtk.h>

// Binds "menubar_device" (prints "have no find menubar_device" when it is
// missing), sets dev_index to 0, starts the 1000 ms device menu timer and
// attaches an empty submenu.
void menubar_device_init(GtkBuilder *builder);
// Binds the device label entry "usb_info_entry": no frame, Enter stores the
// label, tooltip "Enter end!".
void usb_info_entry_init(GtkBuilder *builder);

// Adds widget_device_timercb as a main-loop timeout of interval_ms.
void widget_device_timer_init(guint interval_ms);
// Makes the menu (and the EVK upgrade window) follow the USB scan: the
// scan's listener raises home.dev_list_changed, which the timer below
// polls, and the upgrade window's own flag. Call before dev_scan_init.
void device_menu_listen_to_scan();

// The timer body: rebuilds the menu when home.dev_list_changed is set, lets
// the mode combo follow the EVKs (a scan pass may offer a mode), selects the
// last chosen device again (or the first one) and refreshes the label entry
// and the title. Always returns G_SOURCE_CONTINUE.
gboolean widget_device_timercb(gpointer data);

// Replaces the submenu of `menu_item` with one radio item per EVK ("Dev%d",
// at most DEV_MENU_ITEMS_CAP of them; one greyed "NULL" when there is none),
// a separator and "Add device". Sets the progress/controls states: unlocked
// with a device, the controls greyed without one.
void rebuild_radiomenuitem(GtkWidget *menu_item);
// "activate" of a "Dev%d" item; `index` is the item's position.
void radiomenuitem_active(GtkMenuItem *item, gpointer index);
// "activate" of "Add device": refills its submenu from else_evk_link.
void add_dev_menuitem_active(GtkMenuItem *item, gpointer data);
// "activate" of an "Add device" entry: declares that device an EVK.
void usb_menuitem_active(GtkMenuItem *item, gpointer data);
// Enter in the label entry: stores its text as the selected device's label.
void usb_info_entry_activate(GtkEntry *entry, gpointer data);
// Sets the main window title "Vantor ZON(text)"; with no text, from the label
// of the node at `index` ("mainwindows set title fail!" when there is none).
void upgrade_mainwindows_titile_usb_label(GtkWidget *window, int index, const char *text);
