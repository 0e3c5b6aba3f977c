// The output reader: one thread for the life of the process,
// "cmd_process_print_thread", that reads the standard output of the main
// window's commands, one command after the other, and hands what it reads on:
// percentage lines to the progress bar, every other piece to the log queue.
// It never touches a widget.
//
// The hand-over. The process runner starts a command and hands its process
// id, the read end of its output pipe and whether percentage lines are
// expected to output_reader_hand_over(), which appends them to a queue of
// commands under home.cmd_mutex and signals home.cmd_cond. The reader waits
// on that condition while no command is waiting, takes the oldest one, and
// from then on owns its pipe: it reads it to the end (the end of the output,
// not the exit of the child, so the last lines of a command that has already
// exited are still shown) and closes it. A command stays in the queue until
// its output is finished, so that a note about its end (the runner's "exited
// with status" line) can wait behind its last output line, and so that a stop
// request (Cancel) reaches exactly the command it was meant for. Commands
// whose output is finished leave the queue; the reader then takes the next.
//
// Calls run one way: the process runner calls this module; this module calls
// the log (output_log.h) and the progress bar (progress.h).
#pragma once

#include <glib.h>

enum {
  READ_PIECE_CAP = 256,  // a piece read from the output is at most 255 bytes
};

// Starts "cmd_process_print_thread"; called once by main() before GTK
// starts. Later calls do nothing.
void cmd_process_print_thread_init();

// Queues a started main-window command for the reader and wakes it: its
// process id, the read end of its output pipe (which the reader then owns
// and closes) and whether its percentage lines drive the progress bar (taken
// now, because the child-exit handler may clear home.progress_expected before
// the reader has read the last line). Main thread.
void output_reader_hand_over(GPid pid, int out_fd, bool expect_percent);

// Queues `note` (a complete log text, copied) for the log once the reader has
// finished the output of command `pid`, so that an end-of-command line never
// lands among the command's last output lines. When that output is already
// finished (or was never handed over), the note is queued at once. Main
// thread.
void output_reader_note_after_output(GPid pid, const char *note);

// Asks the reader to stop reading the output of command `pid` (Cancel): what
// it has read so far stays, the rest is not shown. The output of any other
// command, earlier or later, is read as usual. Main thread.
void output_reader_stop(GPid pid);

// True while a handed-over command's output is not finished or text is still
// on its way to the log. Main thread (tests and the benchmark wait on it).
bool output_reader_busy();
