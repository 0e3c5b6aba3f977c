// The main window's log view: the ordered queue that carries text from any
// thread to the view, the main-loop flush that inserts it in chunks, the
// scrollback bound and the time stamps.
#include "output_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "app_state.h"

namespace {

const char kLogMark[] = "newly_master";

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

void process_pending_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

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
  // A scheduled flush stays scheduled and later finds the queue empty.
  if (view == home.log_view) flush_queued(true);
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

void log_window_init(GtkBuilder *builder) {
  GObject *view = gtk_builder_get_object(builder, "log_window");
  home.log_view = view ? GTK_WIDGET(view) : nullptr;
  text_view_print(home.log_view, "Welcome to Vantor debug tool!\n");
}

void output_log_clear() {
  {
    std::lock_guard<std::mutex> guard(log_queue.lock);
    log_queue.text.clear();
    log_queue.head = 0;
    log_queue.view_outdated = false;
  }
  clear_view(home.log_view);
}

bool output_log_busy() {
  std::lock_guard<std::mutex> guard(log_queue.lock);
  return queued_bytes() > 0 || log_queue.flush_scheduled;
}
