// The reader thread and its hand-over queue (see output_reader.h for the
// hand-over). Each piece of output costs one queue append (or one bar update
// for a percentage line); the thread blocks in the read and never polls.
#include "output_reader.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "app_state.h"
#include "bounded_text.h"
#include "output_log.h"
#include "progress.h"
#include "text_parse.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// A handed-over command. Kept until the reader has finished its output; the
// queue holds it by pointer, so the reader can watch `stopped` without the
// lock while other commands come and go.
struct CommandOutput {
  GPid pid;
  int fd;
  bool expect_percent;
  bool taken = false;
  bool has_note = false;
  std::string note;
  std::atomic<bool> stopped{false};  // Cancel meant this command

  CommandOutput(GPid p, int f, bool percent) : pid(p), fd(f), expect_percent(percent) {}
};

// Guarded by home.cmd_mutex; only the reader removes an entry.
std::deque<std::unique_ptr<CommandOutput>> command_outputs;
std::atomic<bool> reader_started{false};

// GLib's mutex and condition variable are built on futexes that
// ThreadSanitizer cannot see through; under it, the hand-over lock tells the
// checker what it orders, so the checker judges our data and not the lock.
void sanitizer_acquired() {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(&home.cmd_mutex);
#endif
}

void sanitizer_releasing() {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(&home.cmd_mutex);
#endif
}

void handover_lock() {
  g_mutex_lock(&home.cmd_mutex);
  sanitizer_acquired();
}

void handover_unlock() {
  sanitizer_releasing();
  g_mutex_unlock(&home.cmd_mutex);
}

void handover_wait() {
  sanitizer_releasing();
  g_cond_wait(&home.cmd_cond, &home.cmd_mutex);
  sanitizer_acquired();
}

// Caller holds the hand-over lock.
CommandOutput *first_untaken() {
  for (const auto &out : command_outputs) {
    if (!out->taken) return out.get();
  }
  return nullptr;
}

// The newest command of `pid`: an older one with the same id has been
// reaped long ago, and only its output can still be waiting. Caller holds
// the hand-over lock.
CommandOutput *newest_of(GPid pid) {
  for (auto it = command_outputs.rbegin(); it != command_outputs.rend(); ++it) {
    if ((*it)->pid == pid) return it->get();
  }
  return nullptr;
}

// Waits for the next command and marks it taken. The entry stays in the
// queue (and valid) until finish_command_output removes it.
CommandOutput *take_next_command() {
  handover_lock();
  CommandOutput *next;
  while ((next = first_untaken()) == nullptr) handover_wait();
  next->taken = true;
  handover_unlock();
  return next;
}

void finish_command_output(CommandOutput *cmd) {
  handover_lock();
  if (cmd->has_note) log_queue_text(cmd->note.c_str());
  for (auto it = command_outputs.begin(); it != command_outputs.end(); ++it) {
    if (it->get() == cmd) {
      command_outputs.erase(it);
      break;
    }
  }
  handover_unlock();
}

void handle_piece(const char *piece, bool expect_percent) {
  if (expect_percent) {
    int value = percent_line_value(piece);
    if (value >= 0) {
      progress_show_percent(value);
      return;
    }
  }
  progress_show_running();
  log_queue_text(piece);
}

// Reads the output to its end (even when the child has already exited, so
// its last lines are not lost) unless Cancel stops this command. A piece
// that ends inside a character (a read of 255 bytes cuts anywhere) hands the
// incomplete character on to the next piece, so the log never shows a
// character in two halves.
void read_stream(FILE *stream, CommandOutput *cmd) {
  char piece[READ_PIECE_CAP + 4];  // room for up to 3 bytes carried over
  size_t carried = 0;
  while (fgets(piece + carried, READ_PIECE_CAP, stream) != nullptr) {
    size_t len = carried + strlen(piece + carried);
    size_t whole = utf8_cut_length(piece, len, len);
    char rest[4];
    carried = len - whole;
    memcpy(rest, piece + whole, carried);
    piece[whole] = '\0';
    if (whole > 0) handle_piece(piece, cmd->expect_percent);
    memcpy(piece, rest, carried);
    if (cmd->stopped) return;
  }
  // The output ended inside a character: it is shown as it is.
  piece[carried] = '\0';
  if (carried > 0) handle_piece(piece, cmd->expect_percent);
}

void read_command_output(CommandOutput *cmd) {
  if (cmd->fd < 0) return;
  // Cancelled before its turn came: nothing of it is shown.
  if (cmd->stopped) {
    close(cmd->fd);
    return;
  }
  FILE *stream = fdopen(cmd->fd, "r");
  if (stream == nullptr) {
    printf("fdopen output_fd fail!");
    fflush(stdout);
    close(cmd->fd);
    return;
  }
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  log_queue_text(stamp);
  read_stream(stream, cmd);
  fclose(stream);
}

gpointer reader_main(gpointer) {
  for (;;) {
    CommandOutput *cmd = take_next_command();
    read_command_output(cmd);
    finish_command_output(cmd);
  }
  return nullptr;
}

}  // namespace

void cmd_process_print_thread_init() {
  if (reader_started.exchange(true)) return;
  g_thread_unref(g_thread_new("cmd_process_print_thread", reader_main, nullptr));
}

void output_reader_hand_over(GPid pid, int out_fd, bool expect_percent) {
  handover_lock();
  command_outputs.push_back(std::make_unique<CommandOutput>(pid, out_fd, expect_percent));
  g_cond_signal(&home.cmd_cond);
  handover_unlock();
}

void output_reader_note_after_output(GPid pid, const char *note) {
  handover_lock();
  CommandOutput *cmd = newest_of(pid);
  if (cmd != nullptr) {
    cmd->has_note = true;
    cmd->note = note;
  } else {
    log_queue_text(note);
  }
  handover_unlock();
}

void output_reader_stop(GPid pid) {
  handover_lock();
  CommandOutput *cmd = newest_of(pid);
  if (cmd != nullptr) cmd->stopped = true;
  handover_unlock();
}

bool output_reader_busy() {
  handover_lock();
  bool busy = !command_outputs.empty();
  handover_unlock();
  return busy || output_log_busy();
}
