// The rules of the EVK firmware window that need no window: the words of
// its two commands, how the version is taken out of the tool's output line
// and the text each ending shows in the bar. Tests call them directly. Any
// thread (they touch no shared state).
#pragma once

#include <cstddef>

// Capacities of the window's text fields (each includes the terminator).
enum {
  UPFW_STATUS_CAP = 36,     // text of the window's progress bar
  UPFW_VERSION_CAP = 256,   // version taken from the tool's line
};

// Chip word of both commands, whatever chip the EVK serves elsewhere.
extern const char kUpfwChip[];
// What marks the tool's version line ("evk version: 2.1.0").
extern const char kUpfwVersionPattern[];

// What the window is running; the ending text depends on it.
enum UpfwOp {
  UPFW_OP_NONE = 0,
  UPFW_OP_READ = 1,
  UPFW_OP_UPGRADE = 2,
};

// The read-version command: tool, "SK02", "up", "-ev", "-b" BUS, "-d"
// DEVICE (numbers in decimal). New g_strv owned by the caller (g_strfreev).
char **upfw_read_words(const char *tool, unsigned bus, unsigned device);

// The upgrade command: tool, "SK02", "up", "-i" FW_PATH (one word, blanks
// and all), "-b" BUS, "-d" DEVICE. New g_strv owned by the caller.
char **upfw_upgrade_words(const char *tool, const char *fw_path, unsigned bus,
                          unsigned device);

// Takes the version out of one output line (or the first piece of a long
// one). When the line holds kUpfwVersionPattern, writes what follows it
// (one blank after the pattern skipped) into out, of capacity cap, and
// returns true. A line end ("\n" or "\r\n") is dropped only when there is
// one; a version longer than the field is cut at a character boundary; text
// that is not valid UTF-8 is repaired, so out always holds clean text that a
// widget can show. False, with out empty, when the pattern is not there.
bool upfw_version_from_line(const char *line, char *out, size_t cap);

// How a read or an upgrade ended, as the end handler saw it.
struct UpfwEnding {
  bool exit_ok;        // the tool exited by itself with status 0
  bool timed_out;      // the silence limit killed it
  bool version_found;  // a read saw the version line
};

// The bar's text for an ending: a read gives "Version read" (the version
// line came, and the tool ended well or was only stopped by the limit
// afterwards), "Read version timeout" (no version line before the limit) or
// "Read Fail"; an upgrade gives "Upgrade Fail (no answer)", "Upgrade
// Successfully" or "Upgrade Fail". A static text.
const char *upfw_end_text(UpfwOp op, const UpfwEnding &ending);
