// Where each group and key of a recipe's text stands. GLib's key file
// reader gives values but no line numbers, and silently merges a group or a
// key given twice; this index reads the lines the same way it does (a line
// is a [group] header, a key=value pair, a # comment or blank; leading
// blanks ignored; "\r\n" ends a line like "\n") so that a message can name
// the line it is about, and refuses what the reader would merge or what a
// recipe never holds. What it accepts the key file reader accepts too: key
// names are kept to letters, digits, '_' and '-', and the text must be
// UTF-8 without NUL bytes. No GTK (GLib for UTF-8); any thread.
#pragma once

#include <string>
#include <vector>

struct RecipeKeyLine {
  std::string key;
  int line = 0;  // 1-based
};

struct RecipeGroupLines {
  std::string name;                  // as between the brackets
  int line = 0;                      // of the [name] header, 1-based
  std::vector<RecipeKeyLine> keys;   // in text order, each key once
};

// Something on a line that makes the text no recipe.
struct RecipeLineProblem {
  int line = 0;
  std::string text;  // a sentence for the user, without a line end
};

struct RecipeLineIndex {
  std::vector<RecipeGroupLines> groups;      // in text order, each name once
  std::vector<RecipeLineProblem> problems;   // in line order; empty for a good text

  // The group named `name`, or null.
  const RecipeGroupLines *group(const std::string &name) const;

  // The line of `key` in group `group`; when the key is absent, the line of
  // the group's header; 0 when the group is absent too.
  int line_of(const std::string &group, const std::string &key) const;
};

// Indexes the lines of `text` (any bytes). Never fails: what is wrong with
// a line goes into `problems`, and such a line adds nothing to `groups`.
RecipeLineIndex recipe_line_index(const std::string &text);
