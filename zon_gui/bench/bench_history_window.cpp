// Benchmark (not a test) of the history window on a large history
// (100,000 records by default) in a real window:
//   (a) the time from the call that opens the window until its first rows
//       are painted (goal: under 300 ms);
//   (b) scrolling to the end of the list, a screen at a time as fast as the
//       window takes it, until every row is read: the time it takes and the
//       longest main-loop stall (goal: under 50 ms), seen by a 5 ms
//       heartbeat timer, in wall-clock time and in the main thread's CPU
//       time (which a loaded machine does not inflate).
// With --screenshot PATH it shows a small history instead and saves a
// picture of the window there (the user guide's doc/images/history.png).
// Run under a display:
//   scripts/with-display.sh BUILD/zon_gui/bench_history_window [RECORDS]
//   scripts/with-display.sh BUILD/zon_gui/bench_history_window --screenshot doc/images/history.png
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "history/history_window.h"
#include "history_bench_rows.h"
#include "history_store.h"
#include "history_writer.h"

namespace {

gint64 last_beat = 0;
gint64 longest_gap = 0;
gint64 last_cpu = 0;
gint64 longest_cpu_gap = 0;
gint64 first_paint = 0;

gint64 thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return gint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

gboolean heartbeat(gpointer) {
  gint64 now = g_get_monotonic_time();
  if (last_beat && now - last_beat > longest_gap) longest_gap = now - last_beat;
  last_beat = now;
  gint64 cpu = thread_cpu_us();
  if (last_cpu && cpu - last_cpu > longest_cpu_gap) longest_cpu_gap = cpu - last_cpu;
  last_cpu = cpu;
  return G_SOURCE_CONTINUE;
}

void reset_stalls() {
  last_beat = last_cpu = longest_gap = longest_cpu_gap = 0;
}

GtkWidget *find_named(GtkWidget *widget, const char *name) {
  if (widget == nullptr) return nullptr;
  if (strcmp(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *l = children; l && !found; l = l->next) found = find_named(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

GtkWidget *history_window() {
  GList *windows = gtk_window_list_toplevels();
  GtkWidget *found = nullptr;
  for (GList *l = windows; l; l = l->next) {
    const char *title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title != nullptr && strcmp(title, "Burn history") == 0) found = GTK_WIDGET(l->data);
  }
  g_list_free(windows);
  return found;
}

gboolean painted(GtkWidget *view, cairo_t *, gpointer) {
  GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  if (first_paint == 0 && model != nullptr && gtk_tree_model_iter_n_children(model, nullptr) > 0) {
    first_paint = g_get_monotonic_time();
  }
  return FALSE;
}

template <class Pred>
bool run_until(Pred done, int timeout_ms) {
  gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

bool all_read(GtkWidget *status) {
  int shown = -1, of = -2;
  return sscanf(gtk_label_get_text(GTK_LABEL(status)), "Showing %d of %d", &shown, &of) == 2 &&
         shown == of;
}

// The program's main window, as it is before Tool > History is chosen:
// GTK, its theme and the fonts are ready.
void show_a_main_window() {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *label = gtk_label_new("The main window, drawn before the history is opened");
  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_widget_show_all(window);
  bool drawn = false;
  g_signal_connect_after(label, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer done) {
    *static_cast<bool *>(done) = true;
    return FALSE;
  }), &drawn);
  run_until([&] { return drawn; }, 30000);
}

double open_cpu_ms = 0;

// Opens the window and waits until its first rows are painted; returns the
// time it took in ms, or -1. The main thread's CPU time meanwhile goes to
// open_cpu_ms.
double open_and_paint() {
  show_a_main_window();
  gint64 start = g_get_monotonic_time();
  gint64 cpu_start = thread_cpu_us();
  history_window_open();
  GtkWidget *window = history_window();
  g_signal_connect_after(find_named(window, "history_view"), "draw", G_CALLBACK(painted), nullptr);
  if (!run_until([] { return first_paint != 0; }, 30000)) return -1;
  open_cpu_ms = double(thread_cpu_us() - cpu_start) / 1000;
  return double(first_paint - start) / 1000;
}

int scroll_to_the_end() {
  GtkWidget *window = history_window();
  GtkWidget *view = find_named(window, "history_view");
  GtkWidget *status = find_named(window, "history_status");
  GtkAdjustment *adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  reset_stalls();
  gint64 start = g_get_monotonic_time();
  bool done = run_until([&] {
    // A screen further on each turn of the main loop: a user dragging the
    // scroll bar to the bottom and holding it there.
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) +
                                             gtk_adjustment_get_page_size(adjustment));
    return all_read(status);
  }, 600000);
  printf("(b) scrolled to the end, every row read: %.0f ms%s\n",
         double(g_get_monotonic_time() - start) / 1000, done ? "" : " (gave up)");
  printf("    longest main-loop stall: %.1f ms wall, %.1f ms main-thread CPU   goal < 50 ms\n",
         double(longest_gap) / 1000, double(longest_cpu_gap) / 1000);
  printf("    %s\n", gtk_label_get_text(GTK_LABEL(status)));
  return done ? 0 : 1;
}

int save_screenshot(const char *path) {
  GtkWidget *window = history_window();
  GtkWidget *view = find_named(window, "history_view");
  // A row selected, as a user looking at it would have.
  GtkTreePath *row = gtk_tree_path_new_from_indices(2, -1);
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), row);
  gtk_tree_path_free(row);
  // The pointer away from the list, where it would raise a tooltip.
  GdkDisplay *display = gtk_widget_get_display(window);
  GdkScreen *screen = gtk_widget_get_screen(window);
  GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow *root = gdk_screen_get_root_window(screen);
  gdk_device_warp(pointer, screen, gdk_window_get_width(root) - 1, gdk_window_get_height(root) - 1);
  gint64 settle = g_get_monotonic_time() + 1500000;
  run_until([&] { return g_get_monotonic_time() > settle; }, 3000);
  GdkWindow *gdk_window = gtk_widget_get_window(window);
  GdkPixbuf *shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                               gdk_window_get_height(gdk_window));
  GError *error = nullptr;
  bool saved = shot != nullptr && gdk_pixbuf_save(shot, path, "png", &error, NULL);
  if (!saved) fprintf(stderr, "bench_history_window: cannot save %s\n", path);
  if (error != nullptr) g_error_free(error);
  if (shot != nullptr) g_object_unref(shot);
  if (saved) printf("wrote %s\n", path);
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *screenshot = nullptr;
  int records = 100000;
  if (argc > 2 && strcmp(argv[1], "--screenshot") == 0) {
    screenshot = argv[2];
    records = 160;
  } else if (argc > 1) {
    records = atoi(argv[1]);
  }
  if (records <= 0 || !gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "usage (on a display): bench_history_window [RECORDS | --screenshot PATH]\n");
    return 2;
  }
  gchar *dir = g_dir_make_tmp("zon-bench-window-XXXXXX", nullptr);
  std::string work = dir;
  g_free(dir);
  HistoryLocation location = history_location_from_text(work + "/history.db", "");
  {
    StoreError error;
    auto store = HistoryStore::open(location, StoreOpenMode::create, &error);
    std::string message;
    if (store == nullptr || !benchrows::fill_lab_history(*store, records, &message)) {
      fprintf(stderr, "bench_history_window: %s%s\n", error.message.c_str(), message.c_str());
      return 1;
    }
  }
  history_start(location);
  g_timeout_add(5, heartbeat, nullptr);
  int status = 0;
  double first_rows = open_and_paint();
  if (screenshot != nullptr) {
    status = first_rows < 0 ? 1 : save_screenshot(screenshot);
  } else {
    printf("history window on %d records\n", records);
    printf("(a) first rows painted %.1f ms after the window was asked for   goal < 300 ms\n",
           first_rows);
    printf("    main-thread CPU time meanwhile: %.1f ms\n", open_cpu_ms);
    printf("    longest main-loop stall while opening: %.1f ms wall, %.1f ms main-thread CPU\n",
           double(longest_gap) / 1000, double(longest_cpu_gap) / 1000);
    status = first_rows < 0 ? 1 : scroll_to_the_end();
  }
  gtk_widget_destroy(history_window());
  history_stop(5000);
  std::string cleanup = "rm -rf '" + work + "'";
  return system(cleanup.c_str()) == 0 ? status : 1;
}
