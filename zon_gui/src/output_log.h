// The main window's log: the text view "log_window", the ordered queue
// through which text from any thread reaches it, its scrollback, and the
// time stamps of log entries.
//
// Text for the log reaches the view through one ordered queue: the output
// reader (and any other thread) appends to it, and a single main-loop flush
// inserts what is queued in chunks of up to LOG_FLUSH_CHUNK bytes, each with
// one insert and one scroll. A flood of output therefore costs a few large
// inserts per frame instead of one insert, scroll and callback per
// 255-character piece, and the window keeps drawing between chunks.
//
// Scrollback: the log keeps at most LOG_SCROLLBACK_CHARS characters; once it
// holds more, the oldest text is dropped so that the newest
// LOG_SCROLLBACK_KEEP characters stay, cut at the start of a line where that
// keeps the log within its bound (otherwise at a character boundary). Text
// newer than the cut point is never dropped. The queue obeys the same bound,
// so memory stays bounded however fast the tool writes, and text that would
// be trimmed anyway is dropped before it costs any layout work.
//
// Line length: a text view lays out a line (a paragraph) as a whole, and a
// wrapped one at a cost that grows faster than its length (the rest of the
// line is shaped again at every wrap), so one huge line makes every frame
// slow and the window stops answering. Like a terminal, the log therefore
// breaks a line that reaches LOG_LINE_CAP bytes, at a character boundary,
// keeping every character; the break is a line end of its own in the log.
// The cap is a few rows of a wide window: longer caps made the frames of a
// flood without line ends twice as slow.
//
// Tags: a run of text may be queued with a tag (log_queue_tagged), which the
// flush applies once the text is in the view; and every line that reports a
// failure (it begins with "[ERROR]" after any blanks) is shown in the
// theme's error colour. Both cost nothing per line of ordinary output: the
// flush looks for the mark with one memmem over each chunk.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

enum {
  TIME_STAMP_CAP = 14,
  LOG_FLUSH_CHUNK = 32 << 10,       // bytes inserted per main-loop flush
  LOG_SCROLLBACK_CHARS = 2 << 20,   // the log keeps at most this many characters
  LOG_SCROLLBACK_KEEP = 3 << 19,    // ...and trims back to this many
  LOG_LINE_CAP = 512,               // bytes in one line of the log at most
};

// Writes "\n[HH:MM:SS]:\n" (local time) into buf, which holds TIME_STAMP_CAP
// bytes. Any thread.
void get_timestr(char *buf);

// Appends text to the view, scrolls to it and processes pending events.
// For the main log the text goes through the queue, behind what the reader
// queued before it, so the log keeps the order in which things happened.
// Main thread only.
void text_view_print(GtkWidget *view, const char *text);
// The same, with a fresh time stamp before the text.
void text_view_print_time(GtkWidget *view, const char *text);

// Queues text (copied) for the main log; safe from any thread, never blocks
// for long.
void log_queue_text(const char *text);

// How a run of queued text is shown.
enum LogTag {
  LOG_TAG_NONE = 0,
  LOG_TAG_DIM,    // "dim-line": the command as it was run, dimmer than output
  LOG_TAG_ERROR,  // "error-line": a failure, in the theme's error colour
};

// The names of the view's tags, for tests and the style: "dim-line",
// "error-line" (nullptr for LOG_TAG_NONE).
const char *log_tag_name(LogTag tag);

// Queues text like log_queue_text, shown with `tag`. Any thread.
void log_queue_tagged(const char *text, LogTag tag);

// Binds "log_window" as home.log_view and appends the welcome line. Main
// thread, at start-up.
void log_window_init(GtkBuilder *builder);

// Empties the log and drops whatever is still queued for it (Clear). Main
// thread.
void output_log_clear();

// True while text is queued for the log or a flush is scheduled. Any thread.
bool output_log_busy();
