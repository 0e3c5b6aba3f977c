// The words of a main-window command: the caller's arguments followed by the
// words that address the selected device. No widgets here.
#pragma once

// Builds the word list of a command from the NULL-terminated arguments
// (`first` is the tool's path). Each non-empty argument becomes exactly one
// word; then "-u" in the usb connection mode, then "-b" BUS "-d" ADDRESS
// "-p" of the device home.dev_index of evk_link. Returns a new g_strv owned
// by the caller (g_strfreev), or nullptr after printing " No devices found ! "
// when no device is selected.
char **set_cmd(const char *first, ...) __attribute__((sentinel));
