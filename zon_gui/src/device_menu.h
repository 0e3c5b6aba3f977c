// The device menu ("Dev%d" radio items, "Add device"), the device label entry
// and the window title. Main thread only.
#pragma once

#include <gtk/gtk.h>

// Binds "menubar_device" and starts the 1000 ms device menu timer.
void menubar_device_init(GtkBuilder *builder);
// Binds the device label entry "usb_info_entry".
void usb_info_entry_init(GtkBuilder *builder);
