// Shared set-up of the device tests on the simulated USB bus: a testbed with
// the devices described in tests/usb/, fresh window records and lists, the
// real scan thread, and polling helpers. Each test runs in its own process
// (one testbed and one scan thread per process), under the umockdev preload.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "device_list.h"
#include "device_menu.h"
#include "run/evk_claims.h"
#include "usb_scan.h"
#include "usb_testbed.h"

namespace devtest {

inline std::string usb_file(const char *name) {
  return std::string(ZON_TEST_USB_DIR) + "/" + name + ".umockdev";
}

// Plugs a device of tests/usb/ (umockdev announces it with a uevent).
inline void plug(UMockdevTestbed *bed, const char *name) {
  ASSERT_TRUE(usb_sim_plug_file(bed, usb_file(name).c_str())) << name;
}

// Every simulator knob a test may set, under its plain name and for each
// simulated EVK of bus 1, entered in the environment (empty, which the
// simulator reads as unset) before any thread starts. Setting a variable
// that is not there yet grows the environment, which may free the array
// that the scan thread is reading at that moment (libusb reads its
// variables at every scan pass); a variable already there is only given a
// new value in place. So tests call this before the scan starts, and later
// change knobs with g_setenv and switch them off with an empty value,
// never g_unsetenv.
inline void reserve_sim_knobs() {
  static const char *const knobs[] = {"ZON_SIM_SLOW_MS",  "ZON_SIM_FAIL_AT",   "ZON_SIM_EXIT",
                                      "ZON_SIM_SIGNAL",   "ZON_SIM_HANG",      "ZON_SIM_LONG_LINE",
                                      "ZON_SIM_FLOOD_MIB", "ZON_SIM_ARGS_LOG", "ZON_SIM_RUN_LOG"};
  static const char *const suffixes[] = {"", "_1_5", "_1_6", "_1_7"};
  for (const char *knob : knobs) {
    for (const char *suffix : suffixes) {
      std::string name = std::string(knob) + suffix;
      if (g_getenv(name.c_str()) == nullptr) g_setenv(name.c_str(), "", TRUE);
    }
  }
  if (g_getenv("ZON_SIM_STATE_DIR") == nullptr) g_setenv("ZON_SIM_STATE_DIR", "", TRUE);
}

// Fresh records and lists, the built-in identities, the given devices
// already attached, the simulator's knobs reserved, and the scan thread
// started.
inline UMockdevTestbed *start_scan_with(const std::vector<const char *> &attached) {
  UMockdevTestbed *bed = usb_sim_start();
  if (bed == nullptr) return nullptr;
  app_state_init();
  evk_link = evklink_init();
  else_evk_link = evklink_init();
  set_scan_vid_pid();
  for (const char *name : attached) {
    if (!usb_sim_plug_file(bed, usb_file(name).c_str())) return nullptr;
  }
  reserve_sim_knobs();
  device_menu_listen_to_scan();
  dev_scan_init();
  return bed;
}

// Polls `done` every 10 ms (running `tick` between polls, e.g. the GTK main
// loop) until it holds or `ms` milliseconds have passed.
inline bool wait_until(const std::function<bool()> &done, int ms,
                       const std::function<void()> &tick = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (tick) tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Unplugs an EVK that no run is using, while no scan pass has it open: the
// USB simulation's preload aborts the whole test program when a device goes
// in the middle of a request to it, where a kernel would answer that it is
// gone. The EVK is claimed as a run would claim it (a pass then leaves it
// alone), unplugged, and given back. False when it cannot be claimed within
// `ms` or is not plugged.
inline bool unplug_idle_evk(UMockdevTestbed *bed, unsigned bus, unsigned address, int ms,
                            const std::function<void()> &tick = nullptr) {
  ClaimId claim = 0;
  auto taken = [&] {
    claim = evk_claim_try(ClaimTarget::one(bus, address), ClaimUser::kBatch, "the test");
    return claim != 0;
  };
  if (!wait_until(taken, ms, tick)) return false;
  bool unplugged = usb_sim_unplug(bed, bus, address);
  evk_claim_release(claim);
  return unplugged;
}

inline int evk_count() {
  DeviceListGuard guard(device_list_mutex());
  return link_count(evk_link);
}

inline int else_count() {
  DeviceListGuard guard(device_list_mutex());
  return link_count(else_evk_link);
}

inline bool listed(EvkLink *list, unsigned bus, unsigned device) {
  DeviceListGuard guard(device_list_mutex());
  return link_find(list, bus, device) != nullptr;
}

// The node at position n of `list`, copied; device 0 when there is none.
inline EvkLink node_at(EvkLink *list, int n) {
  EvkLink copy{};
  link_copy_n(list, n, &copy);
  return copy;
}

}  // namespace devtest
