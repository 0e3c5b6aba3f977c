// The reader thread and its hand-over queue (see output_reader.h for the
// hand-over). Each piece of output costs one queue append (or one bar update
// for a percentage line); the thread blocks in the read and never polls.
#include "output_reader.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <string>

#include "app_state.h"
#include "output_log.h"
#include "progress.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// A handed-over command. Kept until the reader has finished its output.
struct CommandOutput {
  GPid pid;
  int fd;
  bool expect_percent;
  bool taken;
  bool has_note;
  std::string note;
};

std::deque<CommandOutput> command_outputs;   // guarded by home.cmd_mutex
std::atomic<bool> reader_stop_requested{false};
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
  for (CommandOutput &out : command_outputs) {
    if (!out.taken) return &out;
  }
  return nullptr;
}

CommandOutput take_next_command() {
  handover_lock();
  CommandOutput *next;
  while ((next = first_untaken()) == nullptr) handover_wait();
  next->taken = true;
  CommandOutput taken = *next;
  reader_stop_requested = false;
  handover_unlock();
  return taken;
}

void finish_command_output(GPid pid) {
  handover_lock();
  for (auto it = command_outputs.begin(); it != command_outputs.end(); ++it) {
    if (it->pid == pid && it->taken) {
      if (it->has_note) log_queue_text(it->note.c_str());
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

void read_command_output(const CommandOutput &cmd) {
  FILE *stream = fdopen(cmd.fd, "r");
  if (stream == nullptr) {
    printf("fdopen output_fd fail!");
    fflush(stdout);
    close(cmd.fd);
    return;
  }
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  log_queue_text(stamp);
  char piece[READ_PIECE_CAP];
  // The whole output is read even when the child has already exited, so its
  // last lines are not lost; only Cancel stops the reading early.
  while (fgets(piece, sizeof piece, stream) != nullptr) {
    handle_piece(piece, cmd.expect_percent);
    if (reader_stop_requested) break;
  }
  fclose(stream);
}

gpointer reader_main(gpointer) {
  for (;;) {
    CommandOutput cmd = take_next_command();
    if (cmd.fd >= 0) read_command_output(cmd);
    finish_command_output(cmd.pid);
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
  command_outputs.push_back(CommandOutput{pid, out_fd, expect_percent, false, false, {}});
  g_cond_signal(&home.cmd_cond);
  handover_unlock();
}

void output_reader_note_after_output(GPid pid, const char *note) {
  handover_lock();
  bool held = false;
  for (CommandOutput &out : command_outputs) {
    if (out.pid == pid) {
      out.has_note = true;
      out.note = note;
      held = true;
      break;
    }
  }
  if (!held) log_queue_text(note);
  handover_unlock();
}

void output_reader_stop(GPid) { reader_stop_requested = true; }

bool output_reader_busy() {
  handover_lock();
  bool busy = !command_outputs.empty();
  handover_unlock();
  return busy || output_log_busy();
}

int percent_line_value(const char *piece) {
  if (piece == nullptr || piece[0] != '[') return -1;
  const char *p = piece + 1;
  const char *end = piece + 1;
  while (end < piece + 4 && *end) ++end;  // the three characters after "["
  while (p < end && *p == ' ') ++p;
  int value = 0;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) value = value * 10 + (*p - '0');
  if (digits == 0 || value > 100) return -1;
  return value;
}
