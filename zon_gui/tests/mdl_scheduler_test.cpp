// The download scheduler without a window, with the simulator as the tool
// and three EVKs in the device list: the words each child gets, one child
// per device with the devices in parallel (seen in the simulator's run log),
// failures of every kind, a hung device and Cancel, a tool that cannot
// start, a device gone before its turn, stopping in the middle of a batch,
// and an EVK that another window holds. The scheduler lives on the main
// loop, which the waits here run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device_list.h"
#include "mdl_sim_support.h"
#include "multi_download/mdl_scheduler.h"
#include "run/evk_claims.h"
#include "run/tool_run.h"

#if defined(__SANITIZE_THREAD__)
// GLib is not built with ThreadSanitizer; see runner_window_test.cpp.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

using mdltest::SimRun;

const unsigned kBus = 1;
const unsigned kDevices[] = {5, 6, 7};
const int kWaitMs = 30000;

template <class Pred>
bool wait_for(Pred pred, int ms = kWaitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

void run_for(int ms) { wait_for([] { return false; }, ms); }

bool nothing_runs() { return tool_run_live_count() == 0 && evk_claims_held() == 0; }

class MdlScheduler_ : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.start();
    evk_link = evklink_init();
    for (unsigned device : kDevices) {
      evk_node_fill_scanned(link_add_tail(evk_link), kBus, device, 0x2E51, 0x4A61, "Vantor EVK");
      bench.unlock(ZON_SIM_TOOL, kBus, device);
    }
    first = bench.image("first.bin", 3000);
    second = bench.image("second image.bin", 5000);
  }

  void TearDown() override {
    mdl_scheduler_stop(scheduler);
    EXPECT_TRUE(wait_for(nothing_runs));
    {
      DeviceListGuard guard(device_list_mutex());
      link_mark_all(evk_link, EVK_STATE_STALE);
      link_del(evk_link);
    }
    free(evk_link);
    evk_link = nullptr;
    bench.finish();
  }

  void start(const char *tool = ZON_SIM_TOOL) {
    scheduler = mdl_scheduler_start(tool, "multi-device download 1");
    ASSERT_NE(scheduler, nullptr);
  }

  static DlRequest request(unsigned device, int dev_no, int item_no, const std::string &file,
                           const char *addr) {
    DlRequest r;
    r.file = file;
    r.addr = addr;
    snprintf(r.chip, sizeof r.chip, "RM7");
    r.bus = kBus;
    r.device = device;
    r.dev_no = dev_no;
    r.name = "Dev" + std::to_string(dev_no);
    r.item_no = item_no;
    return r;
  }

  // Two rows for each of the three devices, device by device.
  std::vector<DlRequest> two_rows_each() {
    std::vector<DlRequest> batch;
    int dev_no = 0;
    for (unsigned device : kDevices) {
      ++dev_no;
      batch.push_back(request(device, dev_no, 1, first, "0"));
      batch.push_back(request(device, dev_no, 2, second, "0x8000"));
    }
    return batch;
  }

  // Waits for the batch's end and returns its result lines, sorted.
  std::vector<std::string> results() {
    std::vector<JobResult> ended;
    bool done = wait_for([&] { return mdl_scheduler_take_results(scheduler, &ended); });
    EXPECT_TRUE(done) << "the batch never ended";
    return mdltest::sorted_lines(results_text(ended));
  }

  DeviceBar bar_of(unsigned device) {
    for (const DeviceBar &bar : mdl_scheduler_bars(scheduler)) {
      if (bar.bus == kBus && bar.device == device) return bar;
    }
    return DeviceBar{};
  }

  mdltest::SimBench bench;
  MdlScheduler *scheduler = nullptr;
  std::string first, second;
};

TEST_F(MdlScheduler_, DevicesRunInParallelEachTakingItsRowsInOrder) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "25");
  start();
  mdl_scheduler_push_batch(scheduler, two_rows_each());
  EXPECT_TRUE(mdl_scheduler_busy(scheduler));
  ASSERT_TRUE(wait_for([] { return evk_claims_held() == 3; }));

  EXPECT_EQ(results(), (std::vector<std::string>{
                           "Dev1-RM7-dl_item1:Success", "Dev1-RM7-dl_item2:Success",
                           "Dev2-RM7-dl_item1:Success", "Dev2-RM7-dl_item2:Success",
                           "Dev3-RM7-dl_item1:Success", "Dev3-RM7-dl_item2:Success"}));
  EXPECT_FALSE(mdl_scheduler_busy(scheduler));

  std::vector<SimRun> runs = bench.runs();
  ASSERT_EQ(runs.size(), 6u);
  for (unsigned device : kDevices) {
    std::vector<SimRun> own = mdltest::runs_of(runs, kBus, device);
    ASSERT_EQ(own.size(), 2u) << device;
    EXPECT_EQ(own[0].words, (std::vector<std::string>{"RM7", "wf", "0", "-i", first, "-b", "1",
                                                      "-d", std::to_string(device), "-p"}));
    EXPECT_EQ(own[1].file, second) << "rows in order";
    EXPECT_EQ(own[1].addr, "0x8000");
    EXPECT_LT(own[0].end_mark, own[1].start_mark) << "two children on one device at once";
  }
  std::vector<SimRun> dev5 = mdltest::runs_of(runs, kBus, 5), dev6 = mdltest::runs_of(runs, kBus, 6),
                      dev7 = mdltest::runs_of(runs, kBus, 7);
  EXPECT_TRUE(mdltest::overlapped(dev5[0], dev6[0]) && mdltest::overlapped(dev6[0], dev7[0]))
      << "the devices' first downloads did not run together";
  for (unsigned device : kDevices) {
    DeviceBar bar = bar_of(device);
    EXPECT_EQ(bar.phase, BarPhase::kDeviceDone);
    EXPECT_EQ(bar.failures, 0);
    EXPECT_EQ(bar_text(bar), bar.name + " Success");
  }
}

// An EVK that another window's run holds: its jobs wait (the bar says for
// whom) and start once it is free; the other EVKs do not wait for it.
TEST_F(MdlScheduler_, AnEvkHeldElsewhereMakesOnlyItsJobsWait) {
  start();
  ClaimId other = evk_claim_try(ClaimTarget::one(kBus, 6), ClaimUser::kMultiDownload,
                                "multi-device download 2");
  ASSERT_NE(other, 0u);
  mdl_scheduler_push_batch(scheduler, two_rows_each());
  ASSERT_TRUE(wait_for([&] {
    return bar_of(5).phase == BarPhase::kDeviceDone && bar_of(7).phase == BarPhase::kDeviceDone;
  }));
  EXPECT_EQ(bar_text(bar_of(6)), "Dev2 Item1 Waiting (EVK in use by multi-device download 2)");
  EXPECT_TRUE(mdltest::runs_of(bench.runs(), kBus, 6).empty()) << "it never ran beside the holder";
  evk_claim_release(other);
  EXPECT_EQ(results(), (std::vector<std::string>{
                           "Dev1-RM7-dl_item1:Success", "Dev1-RM7-dl_item2:Success",
                           "Dev2-RM7-dl_item1:Success", "Dev2-RM7-dl_item2:Success",
                           "Dev3-RM7-dl_item1:Success", "Dev3-RM7-dl_item2:Success"}));
}

// A failure line, a non-zero status and death by a signal each make that
// device's jobs Error, with the reason in the result line and under the
// bar in the failure look; the others' stay Success.
TEST_F(MdlScheduler_, EachKindOfFailureIsAnErrorForItsDeviceOnlyAndSaysWhy) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> knobs;  // for device 6
    const char *reason;
  };
  const std::vector<Case> cases = {
      {"[ERROR] line with status 0", {{"ZON_SIM_FAIL_AT", "50"}, {"ZON_SIM_EXIT", "0"}},
       "simulated failure at 50%"},
      {"status 3 after the work", {{"ZON_SIM_EXIT", "3"}}, "exit status 3"},
      {"killed by a signal", {{"ZON_SIM_SIGNAL", "9"}}, "killed by signal 9"},
  };
  start();
  for (const Case &c : cases) {
    for (const auto &knob : c.knobs) mdltest::SimBench::knob(knob.first, knob.second, kBus, 6);
    mdl_scheduler_push_batch(scheduler, two_rows_each());
    const std::string failed = std::string("Error (") + c.reason + ")";
    EXPECT_EQ(results(), (std::vector<std::string>{
                             "Dev1-RM7-dl_item1:Success", "Dev1-RM7-dl_item2:Success",
                             "Dev2-RM7-dl_item1:" + failed, "Dev2-RM7-dl_item2:" + failed,
                             "Dev3-RM7-dl_item1:Success", "Dev3-RM7-dl_item2:Success"}))
        << c.name;
    EXPECT_EQ(bar_text(bar_of(6)), "Dev2 Error") << c.name;
    EXPECT_EQ(device_bar_look(bar_of(6)), BarLook::kFailed) << c.name;
    EXPECT_EQ(device_bar_reason(bar_of(6)), "Item2: " + failed) << c.name;
    EXPECT_EQ(device_bar_look(bar_of(5)), BarLook::kSucceeded) << c.name;
    EXPECT_EQ(device_bar_reason(bar_of(5)), "") << c.name;
    for (const auto &knob : c.knobs) g_setenv((std::string(knob.first) + "_1_6").c_str(), "", TRUE);
  }
}

// While one device hangs, the others' outcomes are there to see; Cancel
// ends the hung one and the batch, and the results keep every job.
TEST_F(MdlScheduler_, AHungDeviceLeavesTheOthersReportedAndCancelEndsIt) {
  mdltest::SimBench::knob("ZON_SIM_HANG", "1", kBus, 7);
  start();
  mdl_scheduler_push_batch(scheduler, two_rows_each());
  ASSERT_TRUE(wait_for([&] {
    return bar_of(5).phase == BarPhase::kDeviceDone && bar_of(6).phase == BarPhase::kDeviceDone;
  }));
  EXPECT_EQ(bar_text(bar_of(5)), "Dev1 Success");
  EXPECT_EQ(bar_text(bar_of(7)), "Dev3 Item1 Downloading...");
  EXPECT_TRUE(mdl_scheduler_busy(scheduler));
  std::vector<JobResult> early;
  EXPECT_FALSE(mdl_scheduler_take_results(scheduler, &early)) << "results before the batch ended";

  mdl_scheduler_cancel(scheduler);
  EXPECT_EQ(results(), (std::vector<std::string>{
                           "Dev1-RM7-dl_item1:Success", "Dev1-RM7-dl_item2:Success",
                           "Dev2-RM7-dl_item1:Success", "Dev2-RM7-dl_item2:Success",
                           "Dev3-RM7-dl_item1:Error (cancelled)",
                           "Dev3-RM7-dl_item2:Error (cancelled)"}));
  EXPECT_EQ(bar_text(bar_of(7)), "Dev3 Cancelled");
  EXPECT_EQ(device_bar_look(bar_of(7)), BarLook::kCancelled);
  EXPECT_EQ(device_bar_reason(bar_of(7)), "") << "a cancel is no failure of the device";
  EXPECT_EQ(bar_text(bar_of(6)), "Dev2 Success") << "the bars stay after the batch";
  std::vector<SimRun> hung = mdltest::runs_of(bench.runs(), kBus, 7);
  ASSERT_EQ(hung.size(), 1u) << "the cancelled second row must not start";
  EXPECT_TRUE(mdltest::process_gone(hung[0].pid));
}

// Stopping the batch where it stands: the children already started run to
// their own end, everything else (a job whose EVK another window holds
// among them) ends cancelled and never starts.
TEST_F(MdlScheduler_, CancellingTheWaitingJobsLetsTheRunningOnesFinish) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "40");
  ClaimId other = evk_claim_try(ClaimTarget::one(kBus, 7), ClaimUser::kMultiDownload,
                                "multi-device download 2");
  ASSERT_NE(other, 0u);
  start();
  mdl_scheduler_push_batch(scheduler, two_rows_each());
  ASSERT_TRUE(wait_for([&] {
    return mdltest::runs_of(bench.runs(), kBus, 5).size() == 1 &&
           mdltest::runs_of(bench.runs(), kBus, 6).size() == 1 &&
           bar_of(7).phase == BarPhase::kWaiting;
  }));
  mdl_scheduler_cancel_waiting(scheduler);
  EXPECT_EQ(results(), (std::vector<std::string>{
                           "Dev1-RM7-dl_item1:Success", "Dev1-RM7-dl_item2:Error (cancelled)",
                           "Dev2-RM7-dl_item1:Success", "Dev2-RM7-dl_item2:Error (cancelled)",
                           "Dev3-RM7-dl_item1:Error (cancelled)",
                           "Dev3-RM7-dl_item2:Error (cancelled)"}));
  evk_claim_release(other);
  std::vector<SimRun> runs = bench.runs();
  ASSERT_EQ(runs.size(), 2u) << "nothing started after the cancel";
  for (const SimRun &run : runs) EXPECT_EQ(run.end, "exit\t0") << "ran to its own end";
}

TEST_F(MdlScheduler_, CancelWithNothingRunningEndsAnEmptyBatch) {
  start();
  mdl_scheduler_cancel(scheduler);
  std::vector<JobResult> ended(1);
  ASSERT_TRUE(wait_for([&] { return mdl_scheduler_take_results(scheduler, &ended); }));
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(results_summary(ended), "No downloads ran.");
}

TEST_F(MdlScheduler_, AToolThatCannotStartIsAnErrorAndTheBatchEnds) {
  start("/nonexistent/zon");
  mdl_scheduler_push_batch(scheduler, two_rows_each());
  std::vector<std::string> lines = results();
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string &line : lines) {
    EXPECT_NE(line.find(":Error (tool did not start)"), std::string::npos) << line;
  }
  EXPECT_TRUE(nothing_runs());
  EXPECT_FALSE(mdl_scheduler_busy(scheduler));
}

// A device unplugged after Download, and one already gone at Download, end
// as errors; the device still there downloads.
TEST_F(MdlScheduler_, ADeviceGoneBeforeItsTurnIsReported) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "20");
  {
    DeviceListGuard guard(device_list_mutex());
    link_find(evk_link, kBus, 6)->state = EVK_STATE_STALE;
    link_del(evk_link);
  }
  start();
  std::vector<DlRequest> batch = two_rows_each();
  batch[4].device_gone = batch[5].device_gone = true;  // gone before Download
  mdl_scheduler_push_batch(scheduler, batch);
  EXPECT_EQ(results(), (std::vector<std::string>{
                           "Dev1-RM7-dl_item1:Success", "Dev1-RM7-dl_item2:Success",
                           "Dev2-RM7-dl_item1:Error (device gone)",
                           "Dev2-RM7-dl_item2:Error (device gone)",
                           "Dev3-RM7-dl_item1:Error (device gone)",
                           "Dev3-RM7-dl_item2:Error (device gone)"}));
  EXPECT_TRUE(mdltest::runs_of(bench.runs(), kBus, 6).empty());
  EXPECT_TRUE(mdltest::runs_of(bench.runs(), kBus, 7).empty());
}

// The results grow with the batch: no line is ever dropped.
TEST_F(MdlScheduler_, ResultsKeepEveryLineOfALargeBatch) {
  start();
  std::vector<DlRequest> batch;
  for (int item = 1; item <= 300; ++item) {
    DlRequest r = request(9, 4, item, first, "0");
    r.device_gone = true;
    batch.push_back(r);
  }
  mdl_scheduler_push_batch(scheduler, batch);
  std::vector<std::string> lines = results();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Dev4-RM7-dl_item300:Error (device gone)"),
            lines.end());
}

// A board's serial number goes after its images: each device takes the next
// value from the source, writes it, and the results name it; a board whose
// image failed gets no number (no value is spent on it).
TEST_F(MdlScheduler_, SerialNumbersFollowTheImagesOneValueEach) {
  mdltest::SimBench::knob("ZON_SIM_FAIL_AT", "50", kBus, 7);
  start();
  uint64_t next = 1000;
  std::vector<std::string> asked;
  mdl_scheduler_set_serial_source(scheduler, [&](const DlRequest &r, SerialDone done) {
    asked.push_back(r.name);
    done(true, next++, "");  // at once: the scheduler must still take it later
  });
  std::vector<std::string> ended;
  MdlObserver observer;
  observer.job_ended = [&](const DlRequest &, const JobResult &result, const RunEnd &) {
    ended.push_back(result_line(result));
  };
  mdl_scheduler_set_observer(scheduler, observer);
  SerialRule rule;
  rule.address = 0x3f000;
  rule.width = 4;
  rule.order = ByteOrder::kBig;
  std::vector<DlRequest> batch;
  int dev_no = 0;
  for (unsigned device : kDevices) {
    ++dev_no;
    batch.push_back(request(device, dev_no, 1, first, "0"));
    DlRequest serial = request(device, dev_no, 2, "", "");
    serial.kind = JobKind::kSerial;
    serial.serial = rule;
    batch.push_back(serial);
  }
  mdl_scheduler_push_batch(scheduler, batch);
  std::vector<std::string> lines = results();
  EXPECT_EQ(ended.size(), 6u) << "the observer hears every job";
  ASSERT_EQ(asked.size(), 2u) << "one value for each board whose images went in";
  // The two good boards have one value each, in the order they asked.
  std::map<std::string, uint64_t> value_of = {{asked[0], 1000}, {asked[1], 1001}};
  std::vector<std::string> expected = {
      "Dev1-RM7-dl_item1:Success", "Dev2-RM7-dl_item1:Success",
      "Dev3-RM7-dl_item1:Error (simulated failure at 50%)",
      "Dev3-RM7-serial:Error (not written: an image of the board failed)"};
  for (const auto &asked_by : value_of) {
    expected.push_back(asked_by.first + "-RM7-serial " + std::to_string(asked_by.second) + ":Success");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  for (unsigned device : {5u, 6u}) {
    std::vector<uint8_t> bytes =
        mdltest::SimBench::read_flash(ZON_SIM_TOOL, kBus, device, rule.address, 4);
    ASSERT_EQ(bytes.size(), 4u);
    uint64_t value = (uint64_t(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    EXPECT_EQ(value, value_of["Dev" + std::to_string(device - 4)]) << "big-endian in the flash";
  }
}

// An image that changed after the batch was checked is not burned: the
// record must name the bytes that went in.
TEST_F(MdlScheduler_, AnImageChangedAfterTheCheckIsRefused) {
  start();
  std::vector<DlRequest> batch = {request(5, 1, 1, first, "0"), request(6, 2, 1, second, "0")};
  for (DlRequest &r : batch) {
    ASSERT_TRUE(file_stamp(r.file, &r.stamp, nullptr));
    r.has_stamp = true;
  }
  bench.image("second image.bin", 5001);  // rewritten after the check
  mdl_scheduler_push_batch(scheduler, batch);
  EXPECT_EQ(results(), (std::vector<std::string>{
                           "Dev1-RM7-dl_item1:Success",
                           "Dev2-RM7-dl_item1:Error (the image changed after the batch was checked)"}));
  EXPECT_TRUE(mdltest::runs_of(bench.runs(), kBus, 6).empty());
}

// Stopping in the middle of a batch (the window closes): stop returns at
// once, every child is killed with its group and reaped soon after, the
// EVKs are free, and no further row starts.
TEST_F(MdlScheduler_, StoppingMidBatchLeavesNoChildAndFreesTheEvks) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "200");
  mdltest::SimBench::knob("ZON_SIM_HANG", "1", kBus, 7);
  start();
  mdl_scheduler_push_batch(scheduler, two_rows_each());
  ASSERT_TRUE(wait_for([&] { return bench.runs().size() == 3 && evk_claims_held() == 3; }));
  mdl_scheduler_stop(scheduler);
  scheduler = nullptr;
  ASSERT_TRUE(wait_for(nothing_runs, 5000));
  run_for(300);
  std::vector<SimRun> runs = bench.runs();
  EXPECT_EQ(runs.size(), 3u) << "no second row may start once stopping";
  for (const SimRun &run : runs) EXPECT_TRUE(mdltest::process_gone(run.pid)) << run.pid;
}

}  // namespace
