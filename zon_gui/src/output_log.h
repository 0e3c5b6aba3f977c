// The output reader thread, the log view with its time stamps, the progress
// bar with its 100 ms timer, and the Clear and Cancel buttons.
//
// Text for the log reaches the view through one ordered queue: the reader
// thread (and any other thread) appends to it, and a single main-loop flush
// inserts what is queued in chunks of up to LOG_FLUSH_CHUNK bytes, each with
// one insert and one scroll. A flood of output therefore costs a few large
// inserts per frame instead of one insert, scroll and callback per
// 255-character piece, and the window keeps drawing between chunks.
//
// Scrollback: the log keeps at most LOG_SCROLLBACK_CHARS characters; once it
// holds more, the oldest whole lines are dropped down to LOG_SCROLLBACK_KEEP.
// The queue obeys the same bound, so memory stays bounded however fast the
// tool writes, and lines that would be trimmed anyway are dropped before
// they cost any layout work.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

enum {
  TIME_STAMP_CAP = 14,
  READ_PIECE_CAP = 256,             // a piece is at most 255 characters
  LOG_FLUSH_CHUNK = 32 << 10,       // bytes inserted per main-loop flush
  LOG_SCROLLBACK_CHARS = 2 << 20,   // the log keeps at most this many characters
  LOG_SCROLLBACK_KEEP = 3 << 19,    // ...and trims back to this many
};

// Starts "cmd_process_print_thread"; called once by main() before GTK starts.
// Later calls do nothing.
void cmd_process_print_thread_init();
// Writes "\n[HH:MM:SS]:\n" (local time) into buf, which holds TIME_STAMP_CAP bytes.
void get_timestr(char *buf);
// Appends text to the view, scrolls to it and processes pending events.
// For the main log, text queued by the reader is inserted first so the log
// keeps the order in which things happened. Main thread only.
void text_view_print(GtkWidget *view, const char *text);
// The same, with a fresh time stamp before the text.
void text_view_print_time(GtkWidget *view, const char *text);

// Start-up binders (main thread). log_window_init appends the welcome line;
// progressbar_init starts the 100 ms progress timer once for the process.
void log_window_init(GtkBuilder *builder);
void progressbar_init(GtkBuilder *builder);
void clear_btn_init(GtkBuilder *builder);
void cancle_btn_init(GtkBuilder *builder);

// --- used by the process runner ---

// Queues a started main-window command (its process id and the read end of
// its output pipe, which the reader then owns and closes) for the reader and
// wakes it through cmd_mutex / cmd_cond. expect_percent is the command's
// progress_expected, taken now because the child-exit handler may clear it
// before the reader has read the last percentage line. Main thread.
void output_reader_hand_over(GPid pid, int out_fd, bool expect_percent);

// Shows `note` (a complete log text, copied) in the log once the reader has
// finished the output of command `pid`, so that an end-of-command line never
// lands between the command's last output lines. When that output is already
// finished (or was never taken), the note is queued at once. Main thread.
void output_log_note_after_output(GPid pid, const char *note);

// Queues text for the main log; safe from any thread, never blocks.
void log_queue_text(const char *text);

// Take and release home.cmd_mutex, which guards cmd_started and the queue of
// commands handed to the reader. Any thread.
void cmd_handover_lock();
void cmd_handover_unlock();

// --- for tests and the benchmark ---

// True while the reader has a command whose output it has not finished, or
// text is still queued for the log.
bool output_log_busy();
// Handler of the Cancel button, callable without the button.
void cancel_current_command();
