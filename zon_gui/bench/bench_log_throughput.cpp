// Benchmark (not a test) of the main window's log under a flood of output.
// In a real window it runs one main-window command through the real runner,
// reader thread and log; the command is this program itself started with
// "--flood N", which prints N MiB of 80-character lines. It prints:
//   (a) the time from the command's start until its last byte is in the log,
//       and its ratio to inserting the same lines into a bare GtkTextBuffer;
//   (b) the longest main-loop stall while the output drains, seen by a 10 ms
//       heartbeat timer;
//   (c) the peak resident memory (VmHWM) after the drain.
// The window is the real UI definition from the build's app directory when
// it is there. Run under a display:
//   scripts/with-display.sh BUILD/zon_gui/bench_log_throughput [MiB, default 16]
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_state.h"
#include "device_lock.h"
#include "output_log.h"
#include "output_reader.h"
#include "progress.h"
#include "process_runner.h"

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

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--flood") == 0) return flood(atol(argv[2]));
  long mib = argc > 1 ? atol(argv[1]) : 16;
  if (mib <= 0) mib = 16;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  app_state_init();
  cmd_process_print_thread_init();
  char self[PATH_TEXT_CAP] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  copy_text(file_path.PATH_TOOL, self);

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

  char mib_text[32];
  snprintf(mib_text, sizeof mib_text, "%ld", mib);
  char **cmd = g_new0(char *, 4);
  cmd[0] = g_strdup(self);
  cmd[1] = g_strdup("--flood");
  cmd[2] = g_strdup(mib_text);

  g_timeout_add(10, heartbeat, nullptr);
  gint64 start = g_get_monotonic_time();
  last_beat = start;
  home_cmd_process(cmd, 1);
  while (dev_lock_is_held() || output_reader_busy()) g_main_context_iteration(nullptr, TRUE);
  double run_seconds = (g_get_monotonic_time() - start) / 1e6;
  long hwm = vm_hwm_kib();

  GtkTextBuffer *log = gtk_text_view_get_buffer(GTK_TEXT_VIEW(home.log_view));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(log, &end);
  gtk_text_iter_backward_line(&end);
  GtkTextIter line_end = end;
  gtk_text_iter_forward_to_line_end(&line_end);
  gchar *last = gtk_text_buffer_get_text(log, &end, &line_end, FALSE);
  std::string expected_last = flood_line(lines_for(mib) - 1);
  expected_last.pop_back();
  bool complete = expected_last == last;
  g_free(last);

  double bare_seconds = bare_buffer_seconds(mib);
  printf("window: %s\n", ui_used);
  printf("output: %ld MiB in %ld lines of %d characters; last line in the log: %s\n", mib,
         lines_for(mib), kLineChars, complete ? "yes" : "NO");
  printf("log characters kept: %d (scrollback limit %d)\n", gtk_text_buffer_get_char_count(log),
         LOG_SCROLLBACK_CHARS);
  printf("(a) start to last byte in the log: %.2f s; bare GtkTextBuffer insert: %.2f s; ratio %.2f\n",
         run_seconds, bare_seconds, run_seconds / bare_seconds);
  printf("(b) longest main-loop stall while draining: %.1f ms\n", longest_gap / 1000.0);
  printf("(c) peak memory (VmHWM) after the drain: %.1f MiB\n", hwm / 1024.0);
  gtk_widget_destroy(window);
  g_object_unref(builder);
  return complete ? 0 : 1;
}
