// How long one enumeration pass (pipe_lsusb) takes with 1, 10 and 100
// simulated USB devices attached (half of them EVKs, each with a product
// string read through a control transfer). Prints the first pass, which
// appends every node, and the mean of later passes, which only mark them.
//
//   zon_gui/tests/umockdev_run.sh BUILD/zon_gui/tests/bench_usb_scan [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app_state.h"
#include "device_list.h"
#include "usb_scan.h"
#include "usb_testbed.h"

namespace {

double timed_pass_ms() {
  auto start = std::chrono::steady_clock::now();
  pipe_lsusb();
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

void empty_lists() {
  DeviceListGuard guard(device_list_mutex());
  link_mark_all(evk_link, EVK_STATE_STALE);
  link_mark_all(else_evk_link, EVK_STATE_STALE);
  link_del(evk_link);
  link_del(else_evk_link);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 20;
  if (rounds < 1) rounds = 1;
  UMockdevTestbed *bed = usb_sim_start();
  if (bed == nullptr) return 1;
  app_state_init();
  set_scan_vid_pid();
  evk_link = evklink_init();
  else_evk_link = evklink_init();

  printf("%8s %16s %22s\n", "devices", "first pass (ms)", "later passes (ms, mean)");
  unsigned plugged = 0;
  for (unsigned wanted : {1u, 10u, 100u}) {
    for (; plugged < wanted; ++plugged) {
      unsigned pid = (plugged % 2 == 0) ? 0x4A61 : 0x1234;
      UsbSimDevice dev{1, 2 + plugged, plugged % 2 == 0 ? 0x2E51u : 0x0BDAu, pid, "Bench device", true};
      if (!usb_sim_plug(bed, dev)) return 1;
    }
    empty_lists();
    double first = timed_pass_ms();
    double total = 0;
    for (int r = 0; r < rounds; ++r) total += timed_pass_ms();
    int listed = link_count(evk_link) + link_count(else_evk_link);
    printf("%8u %16.2f %22.2f%s\n", wanted, first, total / rounds,
           listed == static_cast<int>(wanted) ? "" : "  (not all listed!)");
  }
  return 0;
}
