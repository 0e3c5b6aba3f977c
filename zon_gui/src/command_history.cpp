// The command line's history and its file; see command_history.h.
#include "command_history.h"

#include <glib.h>

#include <utility>

#include "file_write.h"

namespace {

// Keeps typed commands oldest first, with a position that steps through them, and turns the list
// into text of one command per line and back. A position equal to the number of entries means that
// the user's own unfinished line is showing; stepping older saves that line as the draft, and
// stepping newer past the last entry returns it. Loading yields a plain list for
// command_history_from() to start from, and both saving and parsing keep just the newest
// COMMAND_HISTORY_KEPT commands.
std::string trimmed(const std::string &text) {
  const char *blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

CommandHistory command_history_from(std::vector<std::string> earlier) {
  CommandHistory history;
  history.entries = std::move(earlier);
  history.position = history.entries.size();
  return history;
}

// Only an immediate repeat is dropped: after "a", "b", adding "b" changes nothing, while adding
// "a" gives "a", "b", "a". The position and draft are reset even when nothing is stored.
void command_history_add(CommandHistory *history, const std::string &command) {
  std::string kept = trimmed(command);
  // A line end would split the entry in the file; an entry is typed on one line.
  if (!kept.empty() && kept.find('\n') == std::string::npos &&
      (history->entries.empty() || history->entries.back() != kept)) {
    history->entries.push_back(kept);
  }
  command_history_reset(history);
}

// With entries "a", "b" and "x" typed, the first call saves "x" and shows "b", the second shows
// "a", and the third returns false and leaves *shown alone.
bool command_history_older(CommandHistory *history, const std::string &typed, std::string *shown) {
  if (history->position > history->entries.size()) history->position = history->entries.size();
  if (history->position == 0) return false;
  // Saved only when leaving the end; on later steps the typed text comes from a shown entry and
  // would overwrite the draft.
  if (history->position == history->entries.size()) history->draft = typed;
  --history->position;
  *shown = history->entries[history->position];
  return true;
}

bool command_history_newer(CommandHistory *history, std::string *shown) {
  if (history->position >= history->entries.size()) return false;
  ++history->position;
  *shown = history->position == history->entries.size() ? history->draft
                                                         : history->entries[history->position];
  return true;
}

void command_history_reset(CommandHistory *history) {
  history->position = history->entries.size();
  history->draft.clear();
}

std::string command_history_text(const CommandHistory &history) {
  size_t count = history.entries.size();
  // The sizes are unsigned, so subtracting without this test would wrap round for a short history.
  size_t first = count > COMMAND_HISTORY_KEPT ? count - COMMAND_HISTORY_KEPT : 0;
  std::string text;
  for (size_t i = first; i < count; ++i) text += history.entries[i] + "\n";
  return text;
}

std::vector<std::string> command_history_parse(const std::string &text) {
  std::vector<std::string> commands;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line end still counts; start then moves past the end of the text and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    // Trimming also removes a carriage return, so a file with CRLF line ends gives the same
    // commands.
    std::string line = trimmed(text.substr(start, end - start));
    if (!line.empty()) commands.push_back(line);
    start = end + 1;
  }
  if (commands.size() > COMMAND_HISTORY_KEPT) {
    commands.erase(commands.begin(), commands.end() - COMMAND_HISTORY_KEPT);
  }
  return commands;
}

std::string command_history_path(const std::string &settings_file) {
  gchar *dir = g_path_get_dirname(settings_file.c_str());
  gchar *path = g_build_filename(dir, "command_history", nullptr);
  std::string out(path);
  g_free(path);
  g_free(dir);
  return out;
}

std::vector<std::string> command_history_load(const std::string &path) {
  gchar *data = nullptr;
  gsize length = 0;
  // A file that is missing or cannot be read simply gives an empty history.
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return {};
  std::string text(data, length);
  g_free(data);
  return command_history_parse(text);
}

// Mode 0600 limits the file to its owner, since it holds what the user typed.
bool command_history_save(const std::string &path, const CommandHistory &history,
                          std::string *error) {
  // Saved at every command entered: not synced, which would stall the window
  // on a slow disk for a file that losing the last line of costs little.
  return write_file_whole(path, command_history_text(history), 0600, false, error);
}
