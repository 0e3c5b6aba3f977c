// Shared set-up of the multi-download tests that run the simulator as the
// tool: a private state directory with the simulated devices' flash already
// unlocked (a download sends no "-f"), the simulator's knobs in the
// environment the children inherit, images to download, and the simulator's
// run log read back as start and end marks per device.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <ftw.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process_support.h"
#include "sim_run_log.h"

namespace mdltest {

using simlog::SimRun;

class SimBench {
 public:
  // A fresh state directory; every ZON_SIM_* knob of an earlier test
  // emptied (which the simulator reads as unset; emptied rather than
  // removed, so that the environment keeps its size while threads read it).
  void start() {
    gchar **names = g_listenv();
    for (gchar **name = names; *name; ++name) {
      if (g_str_has_prefix(*name, "ZON_SIM_")) g_setenv(*name, "", TRUE);
    }
    g_strfreev(names);
    char pattern[] = "/tmp/zon_mdl_test.XXXXXX";
    ASSERT_NE(g_mkdtemp(pattern), nullptr);
    dir_ = pattern;
    g_setenv("ZON_SIM_STATE_DIR", (dir_ + "/state").c_str(), TRUE);
    g_setenv("ZON_SIM_RUN_LOG", run_log().c_str(), TRUE);
  }

  // Removes the state directory (the images and logs with it), in this
  // process: a fork under the thread checker is not to be relied on.
  void finish() {
    if (dir_.empty()) return;
    nftw(dir_.c_str(), [](const char *path, const struct stat *, int, struct FTW *) {
      return remove(path);
    }, 16, FTW_DEPTH | FTW_PHYS);
    g_setenv("ZON_SIM_RUN_LOG", "", TRUE);
    dir_.clear();
  }

  // Unlocks the flash of the simulated device (bus, device) through the
  // simulator itself, then forgets that run in the log. Started as the
  // product starts the tool (the scan thread may already run).
  void unlock(const char *sim, unsigned bus, unsigned device) {
    std::string b = std::to_string(bus), d = std::to_string(device);
    int status = testsupport::run_process({sim, "RM7", "ulf", "-b", b, "-d", d});
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "unlocking " << b << ":" << d;
    g_remove(run_log().c_str());
  }

  // An image of `size` bytes in the state directory; returns its path.
  std::string image(const std::string &name, size_t size) {
    std::string path = dir_ + "/" + name;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + name.size());
    EXPECT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(size), nullptr));
    return path;
  }

  // Sets a knob for all devices (device 0) or for (bus, device) only.
  static void knob(const char *name, const std::string &value, unsigned bus = 0, unsigned device = 0) {
    std::string variable = name;
    if (device != 0) variable += "_" + std::to_string(bus) + "_" + std::to_string(device);
    g_setenv(variable.c_str(), value.c_str(), TRUE);
  }

  // `count` flash bytes of the simulated device from `address`, through the
  // simulator's read ("0x00001000: ff ff ..." lines).
  static std::vector<uint8_t> read_flash(const char *sim, unsigned bus, unsigned device,
                                         uint32_t address, unsigned count) {
    char addr[16];
    snprintf(addr, sizeof addr, "0x%x", address);
    std::string out;
    testsupport::run_process({sim, "RM7", "rf", addr, "-s", std::to_string(count), "-b",
                              std::to_string(bus), "-d", std::to_string(device), "-p"},
                             &out);
    std::vector<uint8_t> bytes;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      size_t colon = line.find(':');
      if (line.compare(0, 2, "0x") != 0 || colon == std::string::npos) continue;
      std::stringstream pairs(line.substr(colon + 1));
      for (std::string pair; pairs >> pair;) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
      }
    }
    return bytes;
  }

  std::string run_log() const { return dir_ + "/runs.log"; }
  const std::string &dir() const { return dir_; }

  // The runs in the order of their start marks.
  std::vector<SimRun> runs() const { return simlog::read_sim_runs(run_log()); }

 private:
  std::string dir_;
};

// The runs of one device, in start order.
inline std::vector<SimRun> runs_of(const std::vector<SimRun> &runs, unsigned bus, unsigned device) {
  std::vector<SimRun> out;
  for (const SimRun &run : runs) {
    if (run.bus == bus && run.device == device) out.push_back(run);
  }
  return out;
}

// True when two runs were both under way at one moment of the log.
inline bool overlapped(const SimRun &a, const SimRun &b) {
  if (a.end_mark == 0 || b.end_mark == 0) return false;
  return a.start_mark < b.end_mark && b.start_mark < a.end_mark;
}

// True while no process has the id (it was reaped).
inline bool process_gone(int pid) { return kill(pid, 0) != 0; }

// The lines of a text, without their ends, sorted.
inline std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace mdltest
