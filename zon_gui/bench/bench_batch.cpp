// Benchmark (not a test) of the zon-batch program on a simulated USB bus,
// with the simulator as the device tool and the example recipe (two images
// and a serial number per EVK; each image 20 percentage steps of STEP_MS):
//   - one batch to N = 1, 4, 8, 16 EVKs: the wall time of the whole run,
//     from the start of the program to its exit, and its ratio to the time
//     for one EVK (target: at most 1.1). Each N starts with a fresh
//     simulator state and history;
//   - --auto: the time from an EVK plugged in (the testbed's uevent) to the
//     start of its first burn (the simulator's start mark), for 8 EVKs
//     plugged one after another, each once the last one's burn has ended
//     (target: under 1 s).
// Run: zon_gui/tests/umockdev_run.sh BUILD/zon_gui/batch/bench_batch [STEP_MS, default 50]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/batch_sim_support.h"

namespace {

using Clock = std::chrono::steady_clock;

const unsigned kFirstAddress = 10;
const int kCounts[] = {1, 4, 8, 16};
const int kAutoPlugs = 8;
const int kLimitMs = 300000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::map<std::string, std::string> environment(const batchtest::Scratch &scratch, int step_ms) {
  return {{"ZON_SIM_STATE_DIR", scratch.at("sim")},
          {"ZON_SIM_RUN_LOG", scratch.at("runs.log")},
          {"ZON_SIM_SLOW_MS", std::to_string(step_ms)},
          {"ZON_HISTORY", ""}};
}

std::vector<std::string> batch_words(const batchtest::Scratch &scratch) {
  return {BENCH_BATCH, "--unlock", "--db", scratch.at("history.db"), BENCH_RECIPE};
}

// One batch to `count` EVKs; its wall time in seconds, or -1.
double one_batch(UMockdevTestbed *bed, int count, int step_ms) {
  batchtest::Scratch scratch;
  for (int i = 0; i < count; ++i) usb_sim_plug(bed, batchtest::evk_at(kFirstAddress + i));
  batchtest::BatchProcess batch;
  Clock::time_point start = Clock::now();
  int status = -1;
  bool ran = batch.start(batch_words(scratch), environment(scratch, step_ms), scratch.at("out"),
                         scratch.at("err")) &&
             batch.wait_exit(kLimitMs, &status);
  double took = seconds_since(start);
  for (int i = 0; i < count; ++i) usb_sim_unplug(bed, batchtest::kBus, kFirstAddress + i);
  size_t runs = batchtest::sim_runs(scratch.at("runs.log")).size();
  if (!ran || status != 0 || runs != size_t(3 * count)) {
    fprintf(stderr, "batch to %d EVKs: status %d, %zu runs\n%s", count, status, runs,
            batch.err().c_str());
    return -1;
  }
  return took;
}

// The --auto delays, in milliseconds; empty on failure.
std::vector<double> auto_delays(UMockdevTestbed *bed, int step_ms) {
  batchtest::Scratch scratch;
  batchtest::BatchProcess batch;
  std::vector<std::string> words = batch_words(scratch);
  words.insert(words.begin() + 1, "--auto");
  if (!batch.start(words, environment(scratch, step_ms), scratch.at("out"), scratch.at("err")))
    return {};
  std::vector<double> delays;
  const std::string log = scratch.at("runs.log");
  for (int i = 0; i < kAutoPlugs; ++i) {
    size_t before = batchtest::sim_runs(log).size();
    Clock::time_point plugged = Clock::now();
    usb_sim_plug(bed, batchtest::evk_at(kFirstAddress + i));
    // Looked at every 5 ms: the figure is at most that late.
    bool started =
        batchtest::wait_until([&] { return batchtest::sim_runs(log).size() > before; }, 30000);
    delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - plugged).count());
    bool ended = started && batchtest::wait_until(
                                [&] {
                                  std::vector<batchtest::SimRun> runs = batchtest::sim_runs(log);
                                  return runs.size() == before + 3 && !runs.back().end.empty();
                                },
                                60000);
    if (!ended) {
      fprintf(stderr, "plug-in %d was not burned\n%s", i + 1, batch.err().c_str());
      return {};
    }
  }
  batch.signal(SIGINT);
  int status = -1;
  batch.wait_exit(30000, &status);
  for (int i = 0; i < kAutoPlugs; ++i) usb_sim_unplug(bed, batchtest::kBus, kFirstAddress + i);
  return delays;
}

}  // namespace

int main(int argc, char **argv) {
  int step_ms = argc > 1 ? atoi(argv[1]) : 50;
  UMockdevTestbed *bed = usb_sim_start();
  if (bed == nullptr) return 1;
  printf("zon-batch, example recipe (2 images of 20 steps of %d ms, 1 serial number per EVK)\n",
         step_ms);
  printf("%6s  %10s  %8s\n", "EVKs", "batch (s)", "ratio");
  double one = 0;
  for (int count : kCounts) {
    double took = one_batch(bed, count, step_ms);
    if (took < 0) return 1;
    if (count == 1) one = took;
    printf("%6d  %10.2f  %8.2f\n", count, took, took / one);
  }
  std::vector<double> delays = auto_delays(bed, step_ms);
  if (delays.empty()) return 1;
  std::vector<double> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  printf("--auto, plug-in to burn start over %d plug-ins: median %.0f ms, worst %.0f ms\n",
         kAutoPlugs, sorted[sorted.size() / 2], sorted.back());
  return 0;
}
