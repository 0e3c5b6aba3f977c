// The command line's history: the commands entered, walked with Up and
// Down as in a shell, and kept between runs in a file of its own beside the
// settings (the newest COMMAND_HISTORY_KEPT). No GTK (GLib for the file);
// the entry's keys are bound in entries.cpp. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum { COMMAND_HISTORY_KEPT = 100 };

// The commands entered, oldest first, and where Up and Down have walked to.
struct CommandHistory {
  std::vector<std::string> entries;
  // While walking: the index of the entry shown; entries.size() when the
  // line shows what the user was typing (`draft`).
  size_t position = 0;
  std::string draft;
};

// A new history holding `earlier` (oldest first), not walking.
CommandHistory command_history_from(std::vector<std::string> earlier);

// Records a command entered with Enter: blanks at either end do not count,
// an empty one is not kept, and one equal to the newest entry is not kept
// twice. Ends any walk.
void command_history_add(CommandHistory *history, const std::string &command);

// Up: the entry before the one shown, starting from the newest; `typed` is
// what the line holds now, kept as the draft when the walk starts. Returns
// false (nothing to show) at the oldest entry or with no entries.
bool command_history_older(CommandHistory *history, const std::string &typed, std::string *shown);

// Down: the entry after the one shown, and after the newest the draft
// again. False when not walking.
bool command_history_newer(CommandHistory *history, std::string *shown);

// Ends a walk (Escape, or the user typed): the next Up starts again from
// the newest entry.
void command_history_reset(CommandHistory *history);

// The newest COMMAND_HISTORY_KEPT entries as the file holds them: one
// command a line, oldest first.
std::string command_history_text(const CommandHistory &history);

// The commands of a history file's text (lines; empty ones skipped), the
// newest COMMAND_HISTORY_KEPT of them.
std::vector<std::string> command_history_parse(const std::string &text);

// Where the history lives: "command_history" beside the settings file
// `settings_file` (settings_paths()).
std::string command_history_path(const std::string &settings_file);

// Reads the file at `path`; an empty list when there is none or it cannot
// be read (a history is a convenience, never a reason to stop).
std::vector<std::string> command_history_load(const std::string &path);

// Writes the history to `path`, replacing the file whole (a crash leaves
// the old one). False with `error` set when it cannot.
bool command_history_save(const std::string &path, const CommandHistory &history,
                          std::string *error);
