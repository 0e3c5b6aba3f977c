// The main window's command builder: a button's arguments followed by the
// words that address the EVK selected in the Device menu (and "-u" in the usb
// connection mode). Reads home.dev_index and the device list. Main thread.
#pragma once

#include <string>
#include <vector>

// Builds the word list of a command from the NULL-terminated arguments
// (`first` is the tool's path). Each non-empty argument becomes exactly one
// word; then "-u" in the usb connection mode, then "-b" BUS "-d" ADDRESS
// "-p" of the device home.dev_index of evk_link. Returns a new g_strv owned
// by the caller (g_strfreev), or nullptr after printing " No devices found ! "
// when no device is selected. Main thread (reads home.dev_index).
char **set_cmd(const char *first, ...) __attribute__((sentinel));

// The same as set_cmd, with the arguments given as a NULL-terminated array
// (for callers whose word count is only known at run time, such as the SWS
// button). args stays the caller's. Main thread.
char **set_cmd_v(const char *const *args);

// The same with the tool's path and the arguments after it given as a list
// (the buttons' rules build their words as lists). Main thread.
char **set_cmd_list(const char *tool_path, const std::vector<std::string> &args);
