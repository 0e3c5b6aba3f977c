// The main window's log view: the ordered queue that carries text from any
// thread to the view, the main-loop flush that inserts it in chunks, the
// scrollback bound and the time stamps.
#include "output_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app_state.h"
#include "bounded_text.h"

namespace {

const char kLogMark[] = "newly_master";
const char kScrollAgainKey[] = "zon-scroll-again";
const char kErrorMark[] = "[ERROR]";

// A tagged run of queued text, by its place in everything queued since the
// last clear (so it survives the front of the queue being taken or
// dropped).
struct QueuedSpan {
  uint64_t start;
  uint64_t end;
  LogTag tag;
};

// A tagged run within one chunk, in bytes from the chunk's start.
struct ChunkSpan {
  size_t start;
  size_t end;
  LogTag tag;
};

// What one flush inserts.
struct LogChunk {
  std::string text;
  std::vector<ChunkSpan> spans;
};

// The text waiting for the view is `text` from offset `head` on; taking
// text advances `head` and the consumed front is dropped only once it is
// large, so taking many small chunks off a big queue costs no copying.
struct LogQueue {
  std::mutex lock;
  std::string text;
  size_t head = 0;
  // The place of text[head] in everything queued since the last clear, and
  // the tagged runs not yet flushed, oldest first.
  uint64_t front_pos = 0;
  std::deque<QueuedSpan> spans;
  bool flush_scheduled = false;
  // Bytes since the last line end of everything queued so far, shown or
  // not: where the next text continues the last line.
  size_t open_line = 0;
  // Set when queued text alone overran the scrollback: everything in the
  // view is older than what is left, so the next flush empties it first.
  bool view_outdated = false;
};

LogQueue log_queue;

// Caller holds the lock (for all the queue helpers below).
size_t queued_bytes() { return log_queue.text.size() - log_queue.head; }

void drop_queued_front(size_t count) {
  log_queue.front_pos += count;
  while (!log_queue.spans.empty() && log_queue.spans.front().end <= log_queue.front_pos) {
    log_queue.spans.pop_front();
  }
  log_queue.head += count;
  if (log_queue.head >= log_queue.text.size()) {
    log_queue.text.clear();
    log_queue.head = 0;
  } else if (log_queue.head > log_queue.text.size() / 2) {
    log_queue.text.erase(0, log_queue.head);
    log_queue.head = 0;
  }
}

// The scrollback rule, for the view and the queue alike. Of a text of
// `total` units whose newest ones from `keep_point` on (about
// LOG_SCROLLBACK_KEEP) are to stay, the cut goes back to `line_start`, the
// start of the line that holds the keep point, so that the log begins with
// a whole line; when that line is so long that more than
// LOG_SCROLLBACK_CHARS would stay, the cut stays at the keep point. Returns
// the number of units to drop: nothing after the keep point is dropped.
size_t scrollback_cut(size_t total, size_t keep_point, size_t line_start) {
  return line_start + LOG_SCROLLBACK_CHARS >= total ? line_start : keep_point;
}

// Keeps the queue within the scrollback: when more is queued than the log
// would keep, the oldest text goes now, exactly as the view would trim it
// once inserted, so a flood costs no layout work for text nobody can scroll
// back to.
void bound_queue() {
  size_t queued = queued_bytes();
  if (queued <= LOG_SCROLLBACK_CHARS) return;
  const char *front = log_queue.text.data() + log_queue.head;
  size_t keep_point = utf8_cut_length(front, queued, queued - LOG_SCROLLBACK_KEEP);
  const void *line_end = memrchr(front, '\n', keep_point);
  size_t line_start = line_end ? static_cast<const char *>(line_end) - front + 1 : 0;
  drop_queued_front(scrollback_cut(queued, keep_point, line_start));
  log_queue.view_outdated = true;
}

// Appends text to the queue, breaking each line that would pass
// LOG_LINE_CAP bytes before the character that would pass it.
void queue_wrapped(const char *text, size_t len) {
  std::string &queue = log_queue.text;
  while (len > 0) {
    const char *line_end = static_cast<const char *>(memchr(text, '\n', len));
    size_t line = line_end ? static_cast<size_t>(line_end - text) : len;
    while (log_queue.open_line + line > LOG_LINE_CAP) {
      size_t fits = utf8_cut_length(text, line, LOG_LINE_CAP - log_queue.open_line);
      queue.append(text, fits);
      queue += '\n';
      text += fits;
      len -= fits;
      line -= fits;
      log_queue.open_line = 0;
    }
    queue.append(text, line);
    log_queue.open_line += line;
    text += line;
    len -= line;
    if (line_end != nullptr) {
      queue += '\n';
      ++text;
      --len;
      log_queue.open_line = 0;
    }
  }
}

// Takes the first `cut` bytes of the queue with the tagged runs that fall
// in them.
LogChunk take_front(size_t cut) {
  LogChunk chunk;
  chunk.text.assign(log_queue.text, log_queue.head, cut);
  uint64_t start = log_queue.front_pos, end = start + cut;
  for (const QueuedSpan &span : log_queue.spans) {
    if (span.start >= end) break;
    uint64_t from = span.start > start ? span.start : start;
    uint64_t to = span.end < end ? span.end : end;
    if (from < to) chunk.spans.push_back({size_t(from - start), size_t(to - start), span.tag});
  }
  drop_queued_front(cut);
  return chunk;
}

// Cuts the next chunk off the queue: everything when it is small, otherwise
// up to LOG_FLUSH_CHUNK bytes ending at a line end, or at a character
// boundary when one line is longer than that.
LogChunk take_chunk() {
  size_t queued = queued_bytes();
  const char *front = log_queue.text.data() + log_queue.head;
  size_t cut = queued;
  if (queued > LOG_FLUSH_CHUNK) {
    const void *line_end = memrchr(front, '\n', LOG_FLUSH_CHUNK);
    if (line_end != nullptr) {
      cut = static_cast<const char *>(line_end) - front + 1;
    } else {
      cut = utf8_cut_length(front, queued, LOG_FLUSH_CHUNK);
    }
  }
  return take_front(cut);
}

// Drops the oldest text by the scrollback rule, so the log's memory stays
// bounded however long a session runs.
void trim_scrollback(GtkTextBuffer *buffer) {
  int count = gtk_text_buffer_get_char_count(buffer);
  if (count <= LOG_SCROLLBACK_CHARS) return;
  GtkTextIter start, cut;
  gtk_text_buffer_get_start_iter(buffer, &start);
  int keep_point = count - LOG_SCROLLBACK_KEEP;
  gtk_text_buffer_get_iter_at_offset(buffer, &cut, keep_point);
  gtk_text_iter_set_line_offset(&cut, 0);
  size_t drop = scrollback_cut(static_cast<size_t>(count), static_cast<size_t>(keep_point),
                               static_cast<size_t>(gtk_text_iter_get_offset(&cut)));
  gtk_text_buffer_get_iter_at_offset(buffer, &cut, static_cast<int>(drop));
  gtk_text_buffer_delete(buffer, &start, &cut);
}

void scroll_to_log_mark(GtkWidget *view) {
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextMark *mark = gtk_text_buffer_get_mark(buffer, kLogMark);
  if (mark != nullptr) gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(view), mark, 0.0, TRUE, 1.0, 1.0);
}

gboolean scroll_again_idle(gpointer data) {
  GtkWidget *view = GTK_WIDGET(data);
  g_object_set_data(G_OBJECT(view), kScrollAgainKey, nullptr);
  if (gtk_widget_get_mapped(view)) scroll_to_log_mark(view);
  return G_SOURCE_REMOVE;
}

// A text view scrolls to a mark with the heights it estimates for lines it
// has not laid out yet, and ends short of the end when they turn out taller.
// It lays them out in idle callbacks above G_PRIORITY_LOW, so an idle
// callback at that priority runs once they are laid out, and scrolls to the
// end again. One is pending per view at most.
void scroll_again_after_layout(GtkWidget *view) {
  if (g_object_get_data(G_OBJECT(view), kScrollAgainKey) != nullptr) return;
  g_object_set_data(G_OBJECT(view), kScrollAgainKey, GINT_TO_POINTER(1));
  g_idle_add_full(G_PRIORITY_LOW, scroll_again_idle, g_object_ref(view), g_object_unref);
}

// Keeps the log's mark at the end and scrolls to it.
void follow_end(GtkWidget *view, GtkTextBuffer *buffer) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  GtkTextMark *mark = gtk_text_buffer_get_mark(buffer, kLogMark);
  if (mark == nullptr) {
    mark = gtk_text_buffer_create_mark(buffer, kLogMark, &end, FALSE);
  } else {
    gtk_text_buffer_move_mark(buffer, mark, &end);
  }
  scroll_to_log_mark(view);
  scroll_again_after_layout(view);
}

// Inserts text at the end of the view's buffer. Text that is not valid
// UTF-8 (the tool's output is not ours to trust) is shown with replacement
// characters instead of dropped; *repaired then receives the text as
// inserted (freed by the caller with g_free). Returns the buffer, or null
// when nothing was inserted.
GtkTextBuffer *insert_at_end(GtkWidget *view, const char *text, gssize len, char **repaired) {
  *repaired = nullptr;
  if (view == nullptr || !GTK_IS_TEXT_VIEW(view) || text == nullptr) return nullptr;
  if (len < 0) len = static_cast<gssize>(strlen(text));
  if (len == 0) return nullptr;
  if (!g_utf8_validate(text, len, nullptr)) {
    *repaired = g_utf8_make_valid(text, len);
    text = *repaired;
    len = -1;
  }
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert(buffer, &end, text, static_cast<int>(len));
  return buffer;
}

// Appends text at the end of a view, keeps the mark at the end and scrolls
// to it.
void append_to_view(GtkWidget *view, const char *text, gssize len) {
  char *repaired = nullptr;
  GtkTextBuffer *buffer = insert_at_end(view, text, len, &repaired);
  g_free(repaired);
  if (buffer == nullptr) return;
  trim_scrollback(buffer);
  follow_end(view, buffer);
}

// --- tags of the main log ---

// Character offsets of byte places in the text just inserted, found by
// walking forward from the last place asked for, so that tagging a chunk
// costs one pass over it at most.
struct OffsetWalker {
  const char *text;
  int base;               // character offset of text[0] in the buffer
  size_t byte = 0;        // last place asked for
  int chars = 0;          // its offset from base

  int at(size_t place) {
    if (place < byte) {
      byte = 0;
      chars = 0;
    }
    chars += static_cast<int>(g_utf8_pointer_to_offset(text + byte, text + place));
    byte = place;
    return base + chars;
  }
};

void tag_chars(GtkTextBuffer *buffer, const char *name, int from, int to) {
  if (from >= to) return;
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, from);
  gtk_text_buffer_get_iter_at_offset(buffer, &end, to);
  gtk_text_buffer_apply_tag_by_name(buffer, name, &start, &end);
}

// A line whose start is in an earlier chunk and which reports a failure
// goes on in the error colour at the start of the next chunk.
bool error_line_open = false;

// True when the line starting at `line` (of `len` bytes to the end of the
// text) begins with the error mark after any blanks.
bool starts_error_line(const char *line, size_t len) {
  size_t at = 0;
  while (at < len && (line[at] == ' ' || line[at] == '\t')) ++at;
  return len - at >= sizeof kErrorMark - 1 && memcmp(line + at, kErrorMark, sizeof kErrorMark - 1) == 0;
}

// Tags the failure lines of the inserted text: only where the mark occurs
// at all, found with memmem, so a flood of ordinary output costs one scan.
void tag_error_lines(GtkTextBuffer *buffer, const char *text, size_t len, OffsetWalker *walk) {
  const char *name = log_tag_name(LOG_TAG_ERROR);
  size_t from = 0;
  if (error_line_open) {
    const void *line_end = memchr(text, '\n', len);
    size_t stop = line_end ? static_cast<const char *>(line_end) - text : len;
    tag_chars(buffer, name, walk->at(0), walk->at(stop));
    from = stop;
  }
  error_line_open = false;
  while (from < len) {
    const void *hit = memmem(text + from, len - from, kErrorMark, sizeof kErrorMark - 1);
    if (hit == nullptr) break;
    size_t mark = static_cast<const char *>(hit) - text;
    const void *before = mark > 0 ? memrchr(text, '\n', mark) : nullptr;
    size_t line = before ? static_cast<const char *>(before) - text + 1 : 0;
    const void *line_end = memchr(text + mark, '\n', len - mark);
    size_t stop = line_end ? static_cast<const char *>(line_end) - text : len;
    if (starts_error_line(text + line, stop - line)) {
      tag_chars(buffer, name, walk->at(line), walk->at(stop));
      if (line_end == nullptr) error_line_open = true;
    }
    from = stop + 1;
  }
}

// The character offset of byte place `place` of `original`, which was
// repaired before it was inserted (rare: the tool printed bytes that are
// not UTF-8). Repairing a prefix gives the prefix of the repaired text.
int repaired_offset(const std::string &original, size_t place) {
  gchar *prefix = g_utf8_make_valid(original.data(), static_cast<gssize>(place));
  int chars = static_cast<int>(g_utf8_strlen(prefix, -1));
  g_free(prefix);
  return chars;
}

// Appends one flushed chunk to the main log and applies its tags before
// the scrollback is trimmed (which moves every offset).
void append_chunk_to_log(GtkWidget *view, const LogChunk &chunk) {
  GtkTextBuffer *view_buffer =
      view != nullptr && GTK_IS_TEXT_VIEW(view) ? gtk_text_view_get_buffer(GTK_TEXT_VIEW(view))
                                                : nullptr;
  int base = view_buffer ? gtk_text_buffer_get_char_count(view_buffer) : 0;
  char *repaired = nullptr;
  GtkTextBuffer *buffer = insert_at_end(view, chunk.text.data(),
                                        static_cast<gssize>(chunk.text.size()), &repaired);
  if (buffer == nullptr) return;
  const char *shown = repaired ? repaired : chunk.text.data();
  size_t shown_len = repaired ? strlen(repaired) : chunk.text.size();
  OffsetWalker walk{shown, base};
  for (const ChunkSpan &span : chunk.spans) {
    int from = repaired ? base + repaired_offset(chunk.text, span.start) : walk.at(span.start);
    int to = repaired ? base + repaired_offset(chunk.text, span.end) : walk.at(span.end);
    tag_chars(buffer, log_tag_name(span.tag), from, to);
  }
  tag_error_lines(buffer, shown, shown_len, &walk);
  g_free(repaired);
  trim_scrollback(buffer);
  follow_end(view, buffer);
}

// The tags' colours come from the theme: the error colour, and the text
// colour at reduced strength for the command lines, so both follow a dark
// theme. Looked up again when the theme changes.
void style_log_tags(GtkWidget *view) {
  GtkStyleContext *style = gtk_widget_get_style_context(view);
  GdkRGBA error = {0.8, 0.0, 0.0, 1.0};
  gtk_style_context_lookup_color(style, "error_color", &error);
  GdkRGBA dim;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &dim);
  dim.alpha *= 0.6;
  GtkTextTagTable *table = gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)));
  GtkTextTag *dim_tag = gtk_text_tag_table_lookup(table, log_tag_name(LOG_TAG_DIM));
  GtkTextTag *error_tag = gtk_text_tag_table_lookup(table, log_tag_name(LOG_TAG_ERROR));
  if (dim_tag) g_object_set(dim_tag, "foreground-rgba", &dim, NULL);
  if (error_tag) g_object_set(error_tag, "foreground-rgba", &error, NULL);
}

void log_style_updated(GtkWidget *view, gpointer) { style_log_tags(view); }

void create_log_tags(GtkWidget *view) {
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextTagTable *table = gtk_text_buffer_get_tag_table(buffer);
  if (gtk_text_tag_table_lookup(table, log_tag_name(LOG_TAG_DIM)) == nullptr) {
    gtk_text_buffer_create_tag(buffer, log_tag_name(LOG_TAG_DIM), nullptr);
  }
  if (gtk_text_tag_table_lookup(table, log_tag_name(LOG_TAG_ERROR)) == nullptr) {
    gtk_text_buffer_create_tag(buffer, log_tag_name(LOG_TAG_ERROR), "weight", PANGO_WEIGHT_BOLD,
                               nullptr);
  }
  style_log_tags(view);
  g_signal_connect(view, "style-updated", G_CALLBACK(log_style_updated), nullptr);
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
  LogChunk chunk;
  bool outdated;
  bool more;
  {
    std::lock_guard<std::mutex> guard(log_queue.lock);
    chunk = all ? take_front(queued_bytes()) : take_chunk();
    outdated = log_queue.view_outdated;
    log_queue.view_outdated = false;
    more = queued_bytes() > 0;
    if (!more && !all) log_queue.flush_scheduled = false;
  }
  if (outdated) clear_view(home.log_view);
  append_chunk_to_log(home.log_view, chunk);
  return more;
}

gboolean log_flush_idle(gpointer) {
  return flush_queued(false) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// The flush runs after the window's redraw (GDK_PRIORITY_REDRAW) but before
// the text view lays out text off screen (it does that in idle callbacks a
// few steps lower): during a flood the text goes in as fast as the buffer
// takes it, the window keeps drawing what is on screen, and the layout of
// the rest waits until the flood is over, when most of it has been trimmed.
const int kFlushPriority = GDK_PRIORITY_REDRAW + 2;

// Caller holds the lock.
void schedule_flush_locked() {
  if (log_queue.flush_scheduled) return;
  log_queue.flush_scheduled = true;
  g_idle_add_full(kFlushPriority, log_flush_idle, nullptr, nullptr);
}

// Lets the window catch up (the text just appended, a redraw, pending
// input), for a moment at most: during a flood the log's own flush is
// always pending, and the caller must not wait for the flood to end.
void process_pending_events() {
  gint64 until = g_get_monotonic_time() + 100 * G_TIME_SPAN_MILLISECOND;
  while (gtk_events_pending() && g_get_monotonic_time() < until) gtk_main_iteration();
}

}  // namespace

void get_timestr(char *buf) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  snprintf(buf, TIME_STAMP_CAP, "\n[%02d:%02d:%02d]:\n", local.tm_hour, local.tm_min,
           local.tm_sec);
}

const char *log_tag_name(LogTag tag) {
  switch (tag) {
    case LOG_TAG_DIM: return "dim-line";
    case LOG_TAG_ERROR: return "error-line";
    case LOG_TAG_NONE: break;
  }
  return nullptr;
}

void log_queue_text(const char *text) { log_queue_tagged(text, LOG_TAG_NONE); }

void log_queue_tagged(const char *text, LogTag tag) {
  if (text == nullptr || *text == '\0') return;
  std::lock_guard<std::mutex> guard(log_queue.lock);
  uint64_t start = log_queue.front_pos + queued_bytes();
  queue_wrapped(text, strlen(text));
  if (tag != LOG_TAG_NONE) {
    log_queue.spans.push_back({start, log_queue.front_pos + queued_bytes(), tag});
  }
  bound_queue();
  schedule_flush_locked();
}

void text_view_print(GtkWidget *view, const char *text) {
  if (view == nullptr) return;
  if (view == home.log_view) {
    // A scheduled flush stays scheduled and later finds the queue empty.
    log_queue_text(text);
    flush_queued(true);
  } else {
    append_to_view(view, text, -1);
  }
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
  if (home.log_view != nullptr && GTK_IS_TEXT_VIEW(home.log_view)) create_log_tags(home.log_view);
  text_view_print(home.log_view, "Welcome to Vantor debug tool!\n");
}

void output_log_clear() {
  {
    std::lock_guard<std::mutex> guard(log_queue.lock);
    log_queue.text.clear();
    log_queue.head = 0;
    log_queue.view_outdated = false;
    log_queue.open_line = 0;
    log_queue.front_pos = 0;
    log_queue.spans.clear();
  }
  error_line_open = false;
  clear_view(home.log_view);
}

bool output_log_busy() {
  std::lock_guard<std::mutex> guard(log_queue.lock);
  return queued_bytes() > 0 || log_queue.flush_scheduled;
}
