// The main window's log and progress bar, and the thread that reads the
// output of main-window commands into them.
//
// The reader thread never touches a widget. It reads the running command's
// output in pieces of at most 255 characters, hands each percentage line's
// value to the main loop in an idle callback, and appends every other piece
// to an ordered text queue. One main-loop flush at a time empties that queue
// into the view in chunks, so a flood costs a handful of inserts and scrolls
// per frame while the window keeps drawing; the queue is bounded by the
// scrollback, so memory is too. The 100 ms progress timer animates the bar,
// shows "Finish" and applies the control lock the process runner asked for.
#include "output_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

#include "app_state.h"
#include "command_words.h"
#include "process_runner.h"
#include "ui_common.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

const char kLogMark[] = "newly_master";

// ---------------------------------------------------------------- log queue

// The text waiting for the view is `text` from offset `head` on; taking
// text advances `head` and the consumed front is dropped only once it is
// large, so taking many small chunks off a big queue costs no copying.
struct LogQueue {
  std::mutex lock;
  std::string text;
  size_t head = 0;
  bool flush_scheduled = false;
  // Set when queued text alone overran the scrollback: everything in the
  // view is older than what is left, so the next flush empties it first.
  bool view_outdated = false;
};

LogQueue log_queue;

// Caller holds the lock (for all the queue helpers below).
size_t queued_bytes() { return log_queue.text.size() - log_queue.head; }

void drop_queued_front(size_t count) {
  log_queue.head += count;
  if (log_queue.head >= log_queue.text.size()) {
    log_queue.text.clear();
    log_queue.head = 0;
  } else if (log_queue.head > log_queue.text.size() / 2) {
    log_queue.text.erase(0, log_queue.head);
    log_queue.head = 0;
  }
}

// Keeps the queue within the scrollback: when more is queued than the log
// would keep, the oldest whole lines go now, exactly as the view would trim
// them once inserted, so a flood costs no layout work for lines nobody can
// scroll back to.
void bound_queue() {
  if (queued_bytes() <= LOG_SCROLLBACK_CHARS) return;
  size_t keep_from = log_queue.text.size() - LOG_SCROLLBACK_KEEP;
  size_t line_start = log_queue.text.find('\n', keep_from);
  size_t cut = (line_start == std::string::npos ? keep_from : line_start + 1) - log_queue.head;
  drop_queued_front(cut);
  log_queue.view_outdated = true;
}

// Cuts the next chunk off the queue: everything when it is small, otherwise
// up to LOG_FLUSH_CHUNK bytes ending at a line end, or at a character
// boundary when one line is longer than that.
std::string take_chunk() {
  size_t queued = queued_bytes();
  const char *front = log_queue.text.data() + log_queue.head;
  size_t cut = queued;
  if (queued > LOG_FLUSH_CHUNK) {
    const void *line_end = memrchr(front, '\n', LOG_FLUSH_CHUNK);
    if (line_end != nullptr) {
      cut = static_cast<const char *>(line_end) - front + 1;
    } else {
      cut = LOG_FLUSH_CHUNK;
      while (cut > 1 && (static_cast<unsigned char>(front[cut]) & 0xC0) == 0x80) --cut;
    }
  }
  std::string chunk(front, cut);
  drop_queued_front(cut);
  return chunk;
}

// Drops what is left above the scrollback limit, at a line start, so the
// log's memory stays bounded however long a session runs.
void trim_scrollback(GtkTextBuffer *buffer) {
  int count = gtk_text_buffer_get_char_count(buffer);
  if (count <= LOG_SCROLLBACK_CHARS) return;
  GtkTextIter start, cut;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_get_iter_at_offset(buffer, &cut, count - LOG_SCROLLBACK_KEEP);
  if (!gtk_text_iter_starts_line(&cut)) gtk_text_iter_forward_line(&cut);
  gtk_text_buffer_delete(buffer, &start, &cut);
}

// Appends text at the end of the view, keeps the mark at the end and
// scrolls to it. Text that is not valid UTF-8 (the tool's output is not
// ours to trust) is shown with replacement characters instead of dropped.
void append_to_view(GtkWidget *view, const char *text, gssize len) {
  if (view == nullptr || !GTK_IS_TEXT_VIEW(view) || text == nullptr) return;
  if (len < 0) len = static_cast<gssize>(strlen(text));
  if (len == 0) return;
  char *repaired = nullptr;
  if (!g_utf8_validate(text, len, nullptr)) {
    repaired = g_utf8_make_valid(text, len);
    text = repaired;
    len = -1;
  }
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert(buffer, &end, text, static_cast<int>(len));
  g_free(repaired);
  trim_scrollback(buffer);
  gtk_text_buffer_get_end_iter(buffer, &end);
  GtkTextMark *mark = gtk_text_buffer_get_mark(buffer, kLogMark);
  if (mark == nullptr) {
    mark = gtk_text_buffer_create_mark(buffer, kLogMark, &end, FALSE);
  } else {
    gtk_text_buffer_move_mark(buffer, mark, &end);
  }
  gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(view), mark, 0.0, TRUE, 1.0, 1.0);
}

void clear_view(GtkWidget *view) {
  if (view == nullptr || !GTK_IS_TEXT_VIEW(view)) return;
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "", 0);
}

// Moves queued text into the main log: one chunk, or with `all` everything
// queued at this moment (text the reader adds meanwhile waits for the next
// flush, so a flood cannot keep the caller here). Returns whether more is
// queued; the idle flush clears flush_scheduled when not, so the next text
// schedules anew.
bool flush_queued(bool all) {
  std::string chunk;
  bool outdated;
  bool more;
  {
    std::lock_guard<std::mutex> guard(log_queue.lock);
    if (all) {
      chunk.assign(log_queue.text, log_queue.head, std::string::npos);
      drop_queued_front(chunk.size());
    } else {
      chunk = take_chunk();
    }
    outdated = log_queue.view_outdated;
    log_queue.view_outdated = false;
    more = queued_bytes() > 0;
    if (!more && !all) log_queue.flush_scheduled = false;
  }
  if (outdated) clear_view(home.log_view);
  append_to_view(home.log_view, chunk.data(), static_cast<gssize>(chunk.size()));
  return more;
}

gboolean log_flush_idle(gpointer) {
  return flush_queued(false) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Caller holds the lock.
void schedule_flush_locked() {
  if (log_queue.flush_scheduled) return;
  log_queue.flush_scheduled = true;
  g_idle_add(log_flush_idle, nullptr);
}

// Main thread: moves everything queued into the view now. A scheduled
// flush stays scheduled and later finds the queue empty.
void log_flush_all() { flush_queued(true); }

void log_discard_pending() {
  std::lock_guard<std::mutex> guard(log_queue.lock);
  log_queue.text.clear();
  log_queue.head = 0;
  log_queue.view_outdated = false;
}

void process_pending_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// ------------------------------------------------------------- hand-over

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

void cmd_wait() {
  sanitizer_releasing();
  g_cond_wait(&home.cmd_cond, &home.cmd_mutex);
  sanitizer_acquired();
}

// A main-window command whose output the reader has still to read. Kept
// until the reader has finished it, so an end note can wait for it.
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

bool any_untaken_locked() {
  for (const CommandOutput &out : command_outputs) {
    if (!out.taken) return true;
  }
  return false;
}

CommandOutput take_next_command() {
  cmd_handover_lock();
  while (!home.cmd_started) cmd_wait();
  CommandOutput taken{};
  for (CommandOutput &out : command_outputs) {
    if (!out.taken) {
      out.taken = true;
      taken = out;
      break;
    }
  }
  home.cmd_started = any_untaken_locked() ? 1 : 0;
  reader_stop_requested = false;
  cmd_handover_unlock();
  return taken;
}

void finish_command_output(GPid pid) {
  cmd_handover_lock();
  for (auto it = command_outputs.begin(); it != command_outputs.end(); ++it) {
    if (it->pid == pid && it->taken) {
      if (it->has_note) log_queue_text(it->note.c_str());
      command_outputs.erase(it);
      break;
    }
  }
  cmd_handover_unlock();
}

// ------------------------------------------------------------- progress

// Shows one percentage line on the bar. Each line gets its own callback,
// so every value the tool printed is shown even when the main loop is late.
gboolean bar_update_idle(gpointer data) {
  int value = GPOINTER_TO_INT(data);
  int state = home.progress_state;
  // A late update must not paint over "Finish".
  if (state == PROGRESS_ENDED || state == PROGRESS_END_SHOWN || home.progress_bar == nullptr) {
    return G_SOURCE_REMOVE;
  }
  char text[16];
  snprintf(text, sizeof text, "%d%%", value);
  GtkProgressBar *bar = GTK_PROGRESS_BAR(home.progress_bar);
  gtk_progress_bar_set_fraction(bar, value / 100.0);
  gtk_progress_bar_set_text(bar, text);
  return G_SOURCE_REMOVE;
}

// Moves progress_state between "running" and "percentage shown" only while
// the command is still running: once the end (4) or its display (6) has been
// set, late output must not make the bar pulse again.
void set_running_state(int state) {
  int current = home.progress_state.load();
  while ((current == PROGRESS_RUNNING || current == PROGRESS_PERCENT) && current != state &&
         !home.progress_state.compare_exchange_weak(current, state)) {
  }
}

void handle_piece(const char *piece, bool expect_percent) {
  if (expect_percent) {
    int value = percent_line_value(piece);
    if (value >= 0) {
      home.progress_fraction = value / 100.0;
      set_running_state(PROGRESS_PERCENT);
      g_idle_add(bar_update_idle, GINT_TO_POINTER(value));
      return;
    }
  }
  set_running_state(PROGRESS_RUNNING);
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

gboolean progress_tick(gpointer) {
  GtkWidget *bar = home.progress_bar;
  int state = home.progress_state;
  if (state == PROGRESS_ENDED) {
    if (bar) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 1.0);
      gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar), home.command_failed ? "Failed" : "Finish");
    }
    home.progress_state.compare_exchange_strong(state, PROGRESS_END_SHOWN);
  } else if (state == PROGRESS_RUNNING && bar) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar), home.status_text);
  }
  int controls = home.controls_state;
  if (controls == CONTROLS_LOCK) {
    widget_disable("control_grid");
    widget_disable("input_line_entry");
    home.controls_state.compare_exchange_strong(controls, CONTROLS_DONE);
  } else if (controls == CONTROLS_UNLOCK) {
    widget_enable("control_grid");
    widget_enable("input_line_entry");
    home.controls_state.compare_exchange_strong(controls, CONTROLS_DONE);
  }
  return G_SOURCE_CONTINUE;
}

void clear_btn_clicked(GtkButton *, gpointer) {
  log_discard_pending();
  if (home.log_view == nullptr) return;
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(home.log_view));
  gtk_text_buffer_set_text(buffer, "", 0);
}

void cancel_btn_clicked(GtkButton *, gpointer) { cancel_current_command(); }

}  // namespace

// ------------------------------------------------------------ public

void cmd_handover_lock() {
  g_mutex_lock(&home.cmd_mutex);
  sanitizer_acquired();
}

void cmd_handover_unlock() {
  sanitizer_releasing();
  g_mutex_unlock(&home.cmd_mutex);
}

void get_timestr(char *buf) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  snprintf(buf, TIME_STAMP_CAP, "\n[%02d:%02d:%02d]:\n", local.tm_hour, local.tm_min,
           local.tm_sec);
}

void log_queue_text(const char *text) {
  if (text == nullptr || *text == '\0') return;
  std::lock_guard<std::mutex> guard(log_queue.lock);
  log_queue.text += text;
  bound_queue();
  schedule_flush_locked();
}

void text_view_print(GtkWidget *view, const char *text) {
  if (view == nullptr) return;
  if (view == home.log_view) log_flush_all();
  append_to_view(view, text, -1);
  process_pending_events();
}

void text_view_print_time(GtkWidget *view, const char *text) {
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  gchar *joined = g_strconcat(stamp, text ? text : "", nullptr);
  text_view_print(view, joined);
  g_free(joined);
}

void cmd_process_print_thread_init() {
  if (reader_started.exchange(true)) return;
  g_thread_unref(g_thread_new("cmd_process_print_thread", reader_main, nullptr));
}

void output_reader_hand_over(GPid pid, int out_fd, bool expect_percent) {
  cmd_handover_lock();
  command_outputs.push_back(CommandOutput{pid, out_fd, expect_percent, false, false, {}});
  home.cmd_started = 1;
  g_cond_signal(&home.cmd_cond);
  cmd_handover_unlock();
}

void output_log_note_after_output(GPid pid, const char *note) {
  cmd_handover_lock();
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
  cmd_handover_unlock();
}

bool output_log_busy() {
  cmd_handover_lock();
  bool busy = !command_outputs.empty();
  cmd_handover_unlock();
  std::lock_guard<std::mutex> guard(log_queue.lock);
  return busy || queued_bytes() > 0 || log_queue.flush_scheduled;
}

void cancel_current_command() {
  GPid pid = home.child_pid.exchange(0);
  reader_stop_requested = true;
  if (pid != 0) kill_process(pid);
  text_view_print_time(home.log_view, "  Command terminated!\n");
  home.progress_state = PROGRESS_ENDED;
}

void log_window_init(GtkBuilder *builder) {
  GObject *view = gtk_builder_get_object(builder, "log_window");
  home.log_view = view ? GTK_WIDGET(view) : nullptr;
  text_view_print(home.log_view, "Welcome to Vantor debug tool!\n");
}

void progressbar_init(GtkBuilder *builder) {
  static guint timer_id = 0;
  GObject *bar = gtk_builder_get_object(builder, "progressbar");
  home.progress_bar = bar ? GTK_WIDGET(bar) : nullptr;
  if (home.progress_bar) {
    GtkProgressBar *progress = GTK_PROGRESS_BAR(home.progress_bar);
    gtk_progress_bar_set_fraction(progress, 0.0);
    gtk_progress_bar_set_show_text(progress, TRUE);
    gtk_progress_bar_set_text(progress, "ready");
  }
  if (timer_id == 0) timer_id = g_timeout_add_full(G_PRIORITY_HIGH, 100, progress_tick, nullptr, nullptr);
}

void clear_btn_init(GtkBuilder *builder) {
  GtkWidget *btn = bind_widget(builder, "clear_btn");
  if (btn == nullptr) return;
  g_signal_connect(btn, "clicked", G_CALLBACK(clear_btn_clicked), nullptr);
  set_widget_tooltip(btn, "Clear log window!");
}

void cancle_btn_init(GtkBuilder *builder) {
  GtkWidget *btn = bind_widget(builder, "cancel_btn");
  if (btn == nullptr) return;
  g_signal_connect(btn, "clicked", G_CALLBACK(cancel_btn_clicked), nullptr);
  set_widget_tooltip(btn, "Terminate current program!");
}
