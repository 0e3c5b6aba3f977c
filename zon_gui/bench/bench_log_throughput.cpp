// Benchmark (not a test) of the main window's log under a flood of output.
// In a real window it runs main-window commands through the real runner,
// reader thread and log; each command is this program itself, started with
// "--flood N" (N MiB of 80-character lines) or "--dots N" (N MiB without a
// single line end, as a tool printing progress dots). For each flood it
// prints:
//   (a) the time from the command's start until its last byte is in the log,
//       and its ratio to inserting the same amount in 80-character lines
//       into a bare GtkTextBuffer;
//   (b) the longest main-loop stall while the output drains, seen by a 10 ms
//       heartbeat timer, and the longest frame of the window (layout and
//       drawing) with the CPU time the main thread spent in it, which tells
//       the window's own work from waiting for a busy machine;
// and at the end (c) the peak resident memory (VmHWM).
// The window is the real UI definition from the build's app directory when
// it is there. Run under a display:
//   scripts/with-display.sh BUILD/zon_gui/bench_log_throughput [MiB, default 16]
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app_state.h"
#include "output_log.h"
#include "progress.h"
#include "main_command.h"

namespace {

const char kUi[] = R"(<interface>
<object class="GtkWindow" id="mainwindow">
 <property name="default-width">900</property><property name="default-height">600</property>
 <child><object class="GtkBox" id="outer"><property name="orientation">vertical</property>
  <child><object class="GtkBox" id="control_grid">
   <child><object class="GtkButton" id="clear_btn"><property name="label">Clear</property></object></child>
   <child><object class="GtkButton" id="cancel_btn"><property name="label">Cancel</property></object></child>
  </object></child>
  <child><object class="GtkEntry" id="input_line_entry"/></child>
  <child><object class="GtkProgressBar" id="progressbar"/></child>
  <child><object class="GtkScrolledWindow" id="log_win">
   <property name="expand">True</property>
   <child><object class="GtkTextView" id="log_window"/></child>
  </object></child>
 </object></child>
</object>
</interface>)";

const int kLineChars = 80;  // with its line end

std::string flood_line(long index) {
  char line[kLineChars + 1];
  int n = snprintf(line, sizeof line, "%08ld ", index);
  memset(line + n, 'x', kLineChars - 1 - n);
  line[kLineChars - 1] = '\n';
  line[kLineChars] = '\0';
  return line;
}

long lines_for(long mib) { return mib * 1024 * 1024 / kLineChars; }

int flood(long mib) {
  std::string block;
  long total = lines_for(mib);
  for (long i = 0; i < total; ++i) {
    block += flood_line(i);
    if (block.size() >= 64 * 1024 || i + 1 == total) {
      if (fwrite(block.data(), 1, block.size(), stdout) != block.size()) return 1;
      block.clear();
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}

int dots(long mib) {
  std::string block(64 * 1024, '.');
  for (long left = mib * 1024 * 1024; left > 0; left -= static_cast<long>(block.size())) {
    size_t size = left < static_cast<long>(block.size()) ? static_cast<size_t>(left) : block.size();
    if (fwrite(block.data(), 1, size, stdout) != size) return 1;
  }
  return fflush(stdout) == 0 ? 0 : 1;
}

long vm_hwm_kib() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  }
  fclose(f);
  return kib;
}

gint64 last_beat = 0;
gint64 longest_gap = 0;

gboolean heartbeat(gpointer) {
  gint64 now = g_get_monotonic_time();
  if (last_beat && now - last_beat > longest_gap) longest_gap = now - last_beat;
  last_beat = now;
  return G_SOURCE_CONTINUE;
}

double bare_buffer_seconds(long mib) {
  GtkTextBuffer *buffer = gtk_text_buffer_new(nullptr);
  long total = lines_for(mib);
  gint64 start = g_get_monotonic_time();
  for (long i = 0; i < total; ++i) {
    std::string line = flood_line(i);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert(buffer, &end, line.data(), kLineChars);
  }
  double seconds = (g_get_monotonic_time() - start) / 1e6;
  g_object_unref(buffer);
  return seconds;
}

gint64 thread_cpu_us() {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * G_USEC_PER_SEC + now.tv_nsec / 1000;
}

// One frame runs from the frame clock's "update" to its "after-paint".
struct FrameWatch {
  gint64 start = 0, cpu_start = 0;
  gint64 longest = 0, longest_cpu = 0;
} frames;

void frame_begins(GdkFrameClock *, gpointer) {
  frames.start = g_get_monotonic_time();
  frames.cpu_start = thread_cpu_us();
}

void frame_ends(GdkFrameClock *, gpointer) {
  if (frames.start == 0) return;
  frames.longest = std::max(frames.longest, g_get_monotonic_time() - frames.start);
  frames.longest_cpu = std::max(frames.longest_cpu, thread_cpu_us() - frames.cpu_start);
}

struct Drain {
  double seconds;
  double longest_stall_ms;
  double longest_frame_ms;
  double longest_frame_cpu_ms;
};

// Runs this program with `mode` ("--flood" or "--dots") as a main-window
// command and waits until its whole output is in the log.
Drain drain(const char *self, const char *mode, long mib) {
  char mib_text[32];
  snprintf(mib_text, sizeof mib_text, "%ld", mib);
  char **cmd = g_new0(char *, 4);
  cmd[0] = g_strdup(self);
  cmd[1] = g_strdup(mode);
  cmd[2] = g_strdup(mib_text);
  longest_gap = 0;
  frames = FrameWatch();
  gint64 start = g_get_monotonic_time();
  last_beat = start;
  home_cmd_process(cmd, 1);
  while (main_command_running() || output_log_busy()) g_main_context_iteration(nullptr, TRUE);
  return Drain{(g_get_monotonic_time() - start) / 1e6, longest_gap / 1000.0, frames.longest / 1000.0,
               frames.longest_cpu / 1000.0};
}

void print_stalls(const Drain &drain) {
  printf("  (b) longest main-loop stall while draining: %.1f ms; longest frame %.1f ms, %.1f ms of it on the main thread's CPU\n",
         drain.longest_stall_ms, drain.longest_frame_ms, drain.longest_frame_cpu_ms);
}

// The last line of the log.
std::string last_log_line() {
  GtkTextBuffer *log = gtk_text_view_get_buffer(GTK_TEXT_VIEW(home.log_view));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(log, &end);
  gtk_text_iter_backward_line(&end);
  GtkTextIter line_end = end;
  gtk_text_iter_forward_to_line_end(&line_end);
  gchar *last = gtk_text_buffer_get_text(log, &end, &line_end, FALSE);
  std::string text(last);
  g_free(last);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--flood") == 0) return flood(atol(argv[2]));
  if (argc == 3 && strcmp(argv[1], "--dots") == 0) return dots(atol(argv[2]));
  long mib = argc > 1 ? atol(argv[1]) : 16;
  if (mib <= 0) mib = 16;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  app_state_init();
  char self[PATH_TEXT_CAP] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  file_path.PATH_TOOL = self;

  // The real window when its UI definition is at hand, so the log has its
  // real size and wrapping; a small stand-in otherwise.
  GtkBuilder *builder = gtk_builder_new();
  const char *ui_used = BENCH_UI_FILE;
  if (!gtk_builder_add_from_file(builder, BENCH_UI_FILE, nullptr)) {
    g_object_unref(builder);
    builder = gtk_builder_new_from_string(kUi, -1);
    ui_used = "built-in stand-in";
  }
  home.builder = builder;
  log_window_init(builder);
  progressbar_init(builder);
  clear_btn_init(builder);
  cancle_btn_init(builder);
  GtkWidget *window = GTK_WIDGET(gtk_builder_get_object(builder, "mainwindow"));
  gtk_widget_show_all(window);
  while (gtk_events_pending()) gtk_main_iteration();

  g_timeout_add(10, heartbeat, nullptr);
  GdkFrameClock *clock = gtk_widget_get_frame_clock(window);
  g_signal_connect(clock, "update", G_CALLBACK(frame_begins), nullptr);
  g_signal_connect(clock, "after-paint", G_CALLBACK(frame_ends), nullptr);
  Drain lines = drain(self, "--flood", mib);
  std::string expected_last = flood_line(lines_for(mib) - 1);
  expected_last.pop_back();
  bool lines_complete = last_log_line() == expected_last;
  int lines_kept = gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(GTK_TEXT_VIEW(home.log_view)));

  output_log_clear();
  Drain no_ends = drain(self, "--dots", mib);
  std::string last_dots = last_log_line();
  bool dots_complete = !last_dots.empty() && last_dots.size() <= size_t(LOG_LINE_CAP) &&
                       last_dots.find_first_not_of('.') == std::string::npos;
  long hwm = vm_hwm_kib();

  double bare_seconds = bare_buffer_seconds(mib);
  printf("window: %s\n", ui_used);
  printf("bare GtkTextBuffer insert of %ld MiB in %ld lines of %d characters: %.2f s\n", mib,
         lines_for(mib), kLineChars, bare_seconds);
  printf("flood of %d-character lines: last line in the log: %s; characters kept: %d (scrollback limit %d)\n",
         kLineChars, lines_complete ? "yes" : "NO", lines_kept, LOG_SCROLLBACK_CHARS);
  printf("  (a) start to last byte in the log: %.2f s; ratio %.2f\n", lines.seconds,
         lines.seconds / bare_seconds);
  print_stalls(lines);
  printf("flood without line ends: last line of dots in the log, at most %d long: %s\n", LOG_LINE_CAP,
         dots_complete ? "yes" : "NO");
  printf("  (a) start to last byte in the log: %.2f s; ratio %.2f\n", no_ends.seconds,
         no_ends.seconds / bare_seconds);
  print_stalls(no_ends);
  printf("(c) peak memory (VmHWM) after both drains: %.1f MiB\n", hwm / 1024.0);
  gtk_widget_destroy(window);
  g_object_unref(builder);
  return lines_complete && dots_complete ? 0 : 1;
}
