// Benchmark (not a test) of the multi-device download: one window, N
// simulated EVKs (N = 1, 4, 8, 16) ticked for it, one row, and the simulator
// as the tool with a download of fixed duration (20 percentage steps of
// STEP_MS). For each N it prints:
//   - the batch time from the Download press to the results dialog, and its
//     ratio to the batch time of one device (target: at most 1.1);
//   - the scheduler's cost per job: the time from the press until it has
//     handed all N jobs to their listeners (seen by a thread that looks
//     every 0.2 ms), per job (target: below 10 ms);
//   - the longest main-loop stall while the bars update: the longest
//     dispatch (work done between two polls of the main loop) in wall time
//     and in the main thread's own CPU time, and the longest gap between the
//     ticks of a 5 ms heartbeat timer (target: at most 50 ms). On a loaded
//     machine the wall figures also count the time the system gave the
//     thread no CPU, and the time it waited for memory locks while a child
//     was forked; the CPU figure is the main loop's own work.
// A last row runs the 16-EVK batch again while a thread plays a USB scan
// pass that keeps opening the batch's EVKs one after another (each held for
// 50 ms, as a device slow to answer its string request): the jobs wait for
// their EVK on the run path, and the main loop must not stall (target:
// longest stall under 50 ms).
// The devices are put into the device list directly (bus 1, addresses 10 and
// up); the USB bus plays no part in the scheduling. Run under a display:
//   scripts/with-display.sh BUILD/zon_gui/bench_mdl_batch [STEP_MS, default 50]
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "app_state.h"
#include "device_list.h"
#include "run/evk_claims.h"
#include "../tests/process_support.h"
#include "multi_download/mdl_record.h"

namespace {

const unsigned kBus = 1;
const unsigned kFirstAddress = 10;
const int kCounts[] = {1, 4, 8, 16};
const int kHeartbeatMs = 5;

gint64 last_beat = 0;
gint64 worst_gap = 0;
gint64 poll_returned = 0;
gint64 worst_dispatch = 0;
gint64 cpu_at_return = 0;
gint64 worst_dispatch_cpu = 0;
std::atomic<gint64> batch_start{0};
std::atomic<gint64> all_running_at{0};
std::atomic<int> batch_size{0};
std::atomic<bool> sampling{true};
std::atomic<bool> scanning{false};
std::atomic<int> scanned_count{0};
GPollFunc system_poll = nullptr;

gboolean heartbeat(gpointer) {
  gint64 now = g_get_monotonic_time();
  if (last_beat != 0) worst_gap = std::max(worst_gap, now - last_beat);
  last_beat = now;
  return G_SOURCE_CONTINUE;
}

// Notes when the EVKs claimed by running downloads first reach the batch's
// size.
void sample_launches() {
  while (sampling) {
    if (batch_start != 0 && all_running_at == 0 &&
        evk_claims_held() == static_cast<size_t>(batch_size.load())) {
      all_running_at = g_get_monotonic_time();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Claims the EVKs of the batch one after another as a scan pass does while
// it opens them, for as long as `scanning` is set.
void play_scan_passes() {
  while (sampling) {
    if (!scanning) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    for (int i = 0; i < scanned_count && scanning; ++i) {
      ClaimId id = evk_claim_try(ClaimTarget::one(kBus, kFirstAddress + i), ClaimUser::kScan, "");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      evk_claim_release(id);
    }
  }
}

gint64 thread_cpu_us() {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * G_GINT64_CONSTANT(1000000) + now.tv_nsec / 1000;
}

// Wraps the main loop's poll: the time from one poll's return to the next
// poll is the work the loop did in between.
gint timed_poll(GPollFD *fds, guint count, gint timeout) {
  gint64 entered = g_get_monotonic_time();
  gint64 cpu = thread_cpu_us();
  if (poll_returned != 0) {
    worst_dispatch = std::max(worst_dispatch, entered - poll_returned);
    worst_dispatch_cpu = std::max(worst_dispatch_cpu, cpu - cpu_at_return);
  }
  gint result = system_poll(fds, count, timeout);
  poll_returned = g_get_monotonic_time();
  cpu_at_return = thread_cpu_us();
  return result;
}

void run_tool(const char *tool, unsigned address) {
  testsupport::run_process({tool, "RM7", "ulf", "-b", "1", "-d", std::to_string(address)});
}

// The list holds exactly `count` EVKs, all ticked for window 0.
void set_devices(int count) {
  DeviceListGuard guard(device_list_mutex());
  link_mark_all(evk_link, EVK_STATE_STALE);
  link_del(evk_link);
  for (int i = 0; i < count; ++i) {
    EvkLink *node = link_add_tail(evk_link);
    evk_node_fill_scanned(node, kBus, kFirstAddress + i, 0x2E51, 0x4A61, "Vantor EVK");
    node->mdl_checked = 1;
    node->mdl_window = 0;
  }
}

// Presses Download and waits for the results dialog; returns the time in ms
// and answers the dialog.
double launch_ms = 0;

double batch_ms(MdlInfo *r, int count) {
  worst_gap = worst_dispatch = worst_dispatch_cpu = 0;
  last_beat = poll_returned = 0;
  all_running_at = 0;
  batch_size = count;
  gint64 start = g_get_monotonic_time();
  batch_start = start;
  gtk_button_clicked(GTK_BUTTON(r->download_btn));
  while (r->results_dialog == nullptr) g_main_context_iteration(nullptr, TRUE);
  double ms = (g_get_monotonic_time() - start) / 1000.0;
  batch_start = 0;
  launch_ms = all_running_at ? (all_running_at - start) / 1000.0 : -1;
  gtk_dialog_response(GTK_DIALOG(r->results_dialog), GTK_RESPONSE_OK);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return ms;
}

}  // namespace

int main(int argc, char **argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  int step_ms = argc > 1 ? atoi(argv[1]) : 50;
  if (step_ms <= 0) step_ms = 50;
  char state[] = "/tmp/zon_bench_mdl.XXXXXX";
  if (g_mkdtemp(state) == nullptr) return 1;
  g_setenv("ZON_SIM_STATE_DIR", state, TRUE);
  g_setenv("ZON_SIM_SLOW_MS", std::to_string(step_ms).c_str(), TRUE);
  g_log_set_handler(nullptr, G_LOG_LEVEL_MESSAGE, [](const gchar *, GLogLevelFlags, const gchar *,
                                                     gpointer) {}, nullptr);

  app_state_init();
  file_path.PATH_TOOL = BENCH_TOOL;
  file_path.PATH_ICON_DIR = BENCH_ICON_DIR;
  evk_link = evklink_init();
  for (int i = 0; i < kCounts[3]; ++i) run_tool(BENCH_TOOL, kFirstAddress + i);
  std::string image = std::string(state) + "/image.bin";
  std::string bytes(64 * 1024, '\x5a');
  g_file_set_contents(image.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);

  int slot = mdl_open();
  if (slot < 0) return 1;
  MdlInfo *r = &mdls[slot];
  g_signal_emit_by_name(r->start_cell, "edited", "0", "0");
  g_signal_emit_by_name(r->path_cell, "edited", "0", image.c_str());
  g_timeout_add(kHeartbeatMs, heartbeat, nullptr);
  std::thread sampler(sample_launches);
  std::thread scan(play_scan_passes);
  system_poll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, timed_poll);

  printf("download of 20 steps x %d ms; batch = Download press to results dialog\n", step_ms);
  printf("%4s %9s %6s %13s %16s %16s %17s\n", "N", "batch ms", "ratio", "launch ms/job",
         "max dispatch ms", "max dispatch cpu", "max heartbeat gap");
  double one = 0;
  for (int count : kCounts) {
    set_devices(count);
    double ms = batch_ms(r, count);
    if (count == 1) one = ms;
    double launch = launch_ms / count;
    printf("%4d %9.1f %6.3f %13.2f %16.1f %16.1f %17.1f\n", count, ms, ms / one, launch,
           worst_dispatch / 1000.0, worst_dispatch_cpu / 1000.0, worst_gap / 1000.0);
    fflush(stdout);
  }
  set_devices(kCounts[3]);
  scanned_count = kCounts[3];
  scanning = true;
  double ms = batch_ms(r, kCounts[3]);
  scanning = false;
  printf("%4d %9.1f %6.3f %13s %16.1f %16.1f %17.1f  (with scan passes)\n", kCounts[3], ms,
         ms / one, "-", worst_dispatch / 1000.0, worst_dispatch_cpu / 1000.0, worst_gap / 1000.0);
  sampling = false;
  sampler.join();
  scan.join();
  gtk_widget_destroy(r->window);
  testsupport::run_process({"/bin/rm", "-rf", state});
  return 0;
}
