// The words of a main-window command: the caller's arguments followed by the
// words that address the selected device, the command typed into the input
// line, and the word lists of the Start/Stall style entries. The builders are
// plain GLib string vectors (g_strv) with no widgets, so tests call them
// directly; every function here may run on any thread unless it says
// otherwise.
#pragma once

#include <cstddef>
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

// The device part of a command, copied out of the device list so that the
// word building below needs neither the list nor its lock.
struct CommandDevice {
  unsigned bus;
  unsigned device;
};

// How a command names its device: the main window's commands end with
// "-p"; the variable viewer names the device by bus and address only.
enum DeviceWordsForm { DEVICE_WORDS_MAIN, DEVICE_WORDS_BUS_ADDRESS };

// Pure core of set_cmd: the non-empty args, then "-u" when usb is true, then
// "-b" BUS "-d" DEVICE, and "-p" in the main form. Returns a new g_strv
// owned by the caller.
char **command_words_for_device(const char *const *args, const CommandDevice &dev,
                                bool usb, DeviceWordsForm form = DEVICE_WORDS_MAIN);

// Splits text at blanks (a run of blanks is one separator, blanks at either
// end are ignored). Returns a new g_strv (possibly empty) owned by the caller.
char **split_blank_words(const char *text);

// The command typed into the input line: when text begins with "./zon"
// followed by a blank, returns tool_path followed by the words after that
// blank (new g_strv, caller frees); otherwise nullptr.
char **input_line_command(const char *text, const char *tool_path);

// Number of words in a NULL-terminated word list (0 for nullptr).
size_t command_word_count(const char *const *words);
