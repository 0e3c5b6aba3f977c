// Benchmark (not a test) of the variable viewer with a large firmware: a
// read of N variables (20,000 by default) in a real viewer window, opened
// and then refreshed. The tool is this program itself: started with "var",
// it reads the row count from the listing file it is given, prints the rows
// and then overwrites the listing with the monotonic time of its last line.
// For the opening and for a Refresh it prints:
//   (a) the time from the tool's last line until the rows are in the view
//       and the window has painted them;
//   (b) the longest main-loop stall while the rows arrive and are shown,
//       seen by a 5 ms heartbeat timer, in wall-clock time and in the main
//       thread's CPU time (which a loaded machine does not inflate);
//   (c) how long the call that opens the window (or clicks Refresh) took.
// Run under a display:
//   scripts/with-display.sh BUILD/zon_gui/bench_var_viewer [ROWS, default 20000]
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app_state.h"
#include "device_list.h"
#include "var_viewer/var_viewer.h"

namespace {

// --- the tool side ---

int act_as_tool(int argc, char **argv) {
  const char *listing = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "-i") == 0) listing = argv[i + 1];
  }
  if (listing == nullptr) return 2;
  long count = 0;
  std::ifstream(listing) >> count;
  std::string block = "global variables: " + std::to_string(count) + "\n";
  char line[96];
  for (long i = 0; i < count; ++i) {
    snprintf(line, sizeof line, "0x%08lx 4 %08lx g_variable_%06ld\n", 0x20000000 + 4 * i, i, i);
    block += line;
    if (block.size() > 60000 || i + 1 == count) {
      if (fwrite(block.data(), 1, block.size(), stdout) != block.size()) return 1;
      block.clear();
    }
  }
  if (fflush(stdout) != 0) return 1;
  std::ofstream(listing) << g_get_monotonic_time() << "\n";
  return 0;
}

// --- the window side ---

gint64 last_beat = 0;
gint64 longest_gap = 0;
gint64 last_cpu = 0;
gint64 longest_cpu_gap = 0;

// CPU time of the main thread, in µs: unlike the wall clock it does not
// count the time the machine gave to other processes.
gint64 thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return gint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
gint64 last_paint = 0;

gboolean heartbeat(gpointer) {
  gint64 now = g_get_monotonic_time();
  if (last_beat && now - last_beat > longest_gap) longest_gap = now - last_beat;
  last_beat = now;
  gint64 cpu = thread_cpu_us();
  if (last_cpu && cpu - last_cpu > longest_cpu_gap) longest_cpu_gap = cpu - last_cpu;
  last_cpu = cpu;
  return G_SOURCE_CONTINUE;
}

void painted(GdkFrameClock *, gpointer) { last_paint = g_get_monotonic_time(); }

GtkWidget *find_named(GtkWidget *widget, const char *name) {
  if (strcmp(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *l = children; l && !found; l = l->next) found = find_named(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

GtkWidget *viewer_window() {
  GtkWidget *found = nullptr;
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    const char *title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && strcmp(title, "global var") == 0) found = GTK_WIDGET(l->data);
  }
  g_list_free(windows);
  return found;
}

struct Figures {
  double shown_ms;
  double stall_ms;
  double busy_ms;
  double start_ms;  // the call that opened the window or clicked Refresh
  int rows;
};

// Runs the main loop until the viewer's read has ended and a frame has been
// painted after it; `start` opens the viewer or clicks Refresh.
Figures measure(const std::string &listing, long count, void (*start)()) {
  std::ofstream(listing) << count << "\n";
  gint64 called = g_get_monotonic_time();
  start();
  // Building the window is not part of the rows' arrival: count from here.
  double start_returned_ms = (g_get_monotonic_time() - called) / 1000.0;
  longest_gap = 0;
  longest_cpu_gap = 0;
  last_beat = g_get_monotonic_time();
  last_cpu = thread_cpu_us();
  GtkWidget *window = viewer_window();
  GtkWidget *refresh = find_named(window, "var_refresh_btn");
  GtkWidget *tree = find_named(window, "var_tree");
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(painted), nullptr);
  while (!gtk_widget_get_sensitive(refresh)) g_main_context_iteration(nullptr, TRUE);
  last_paint = 0;
  while (last_paint == 0) g_main_context_iteration(nullptr, TRUE);
  long long last_line = 0;
  std::ifstream(listing) >> last_line;
  Figures figures;
  figures.shown_ms = (last_paint - last_line) / 1000.0;
  figures.stall_ms = longest_gap / 1000.0;
  figures.busy_ms = longest_cpu_gap / 1000.0;
  figures.start_ms = start_returned_ms;
  figures.rows = gtk_tree_model_iter_n_children(gtk_tree_view_get_model(GTK_TREE_VIEW(tree)), nullptr);
  return figures;
}

void click_refresh() {
  gtk_button_clicked(GTK_BUTTON(find_named(viewer_window(), "var_refresh_btn")));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && strcmp(argv[2], "var") == 0) return act_as_tool(argc, argv);
  long count = argc > 1 ? atol(argv[1]) : 20000;
  if (count <= 0) count = 20000;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  app_state_init();
  char self[PATH_TEXT_CAP] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  file_path.PATH_TOOL = self;
  char dir[] = "/tmp/zon-bench-var-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string listing = std::string(dir) + "/fw.lst";
  widget_params.lst_path = listing;
  evk_link = evklink_init();
  evk_node_fill_scanned(link_add_item(evk_link, 1, 5), 1, 5, 0x2e51, 0x4a61, "EVK");

  home.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(home.main_window), 900, 600);
  gtk_widget_show_all(home.main_window);
  while (gtk_events_pending()) gtk_main_iteration();
  g_timeout_add_full(G_PRIORITY_HIGH, 5, heartbeat, nullptr, nullptr);

  Figures opened = measure(listing, count, var_tool_init);
  Figures refreshed = measure(listing, count, click_refresh);
  printf("variables: %ld\n", count);
  const char *form =
      "%-8s rows shown %d; last line to rows painted %.1f ms; longest main-loop stall %.1f ms "
      "(wall clock), %.1f ms (main thread CPU); the call itself %.1f ms\n";
  printf(form, "open:", opened.rows, opened.shown_ms, opened.stall_ms, opened.busy_ms,
         opened.start_ms);
  printf(form, "refresh:", refreshed.rows, refreshed.shown_ms, refreshed.stall_ms,
         refreshed.busy_ms, refreshed.start_ms);
  unlink(listing.c_str());
  rmdir(dir);
  return opened.rows == count && refreshed.rows == count ? 0 : 1;
}
