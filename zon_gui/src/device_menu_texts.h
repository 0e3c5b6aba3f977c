// The texts of the device menu and of the main window's title, made from a
// device's node: what the user reads, kept apart from the list model. No
// GTK; each text is bounded by `cap` and cut at a character boundary.
#pragma once

#include <cstddef>

#include "device_list.h"

enum { MAIN_TITLE_CAP = 128 };

// Tooltip of a "Dev%d" item: "vid:%x pid:%x bus:%d device:%d".
void format_dev_tooltip(char *out, size_t cap, const EvkLink *node);
// An "Add device" item: "vid:%04x pid:%04x %s" with the product, without
// its last character.
void format_add_device_label(char *out, size_t cap, const EvkLink *node);
// Tooltip of an "Add device" item: "bus:%d device:%d".
void format_add_device_tooltip(char *out, size_t cap, const EvkLink *node);
// The main window's title "Vantor ZON(%s)", at most MAIN_TITLE_CAP - 1 bytes.
void format_main_title(char *out, size_t cap, const char *text);
