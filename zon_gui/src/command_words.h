// The words of the tool's commands, for every window and the headless
// batch: arguments followed by the words that address a device, the command
// typed into the input line, blank-separated word lists, the device a
// command names, and a command shown as a user would type it. Plain GLib
// string vectors (g_strv); no GTK, no window state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// The words of a NULL-terminated word list as strings (none for nullptr).
std::vector<std::string> command_words_vector(const char *const *words);

// Number of words in a NULL-terminated word list (0 for nullptr).
size_t command_word_count(const char *const *words);

// A command as a user would type it in a terminal: the words joined by
// blanks, a word holding a blank or a quote in single quotes (a quote in it
// as '\''), and the tool's path (the first word) shortened to "zon".
// Words that are not UTF-8 are shown by their display form.
std::string command_display_text(const std::vector<std::string> &words);

// The EVK a command's words name: the decimal numbers after "-b" and "-d".
// True with *device filled when both are there (the last of each counts, as
// for the tool); false for a command that names none, which may then talk
// to any EVK.
bool command_words_device(const char *const *words, CommandDevice *device);
