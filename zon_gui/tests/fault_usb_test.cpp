// The fault table's USB row for the main window: an EVK pulled out while a
// command to it runs. Two simulated EVKs on a simulated USB bus, found by the
// real scan thread; the simulator as the tool; the user types a download to
// the second EVK into the command input line. When the EVK goes, the tool
// loses it part way through (the simulator fails at 50%, as the tool does
// when its device stops answering): the log must keep the progress printed
// so far and show the error and the exit status, the bar "Failed", the EVK's
// claim must come free, the scan must drop the EVK, the other EVK stays
// listed, and the window answers. Plugged
// back, the EVK is listed again and the same command runs to its end. Needs
// a display (label "gui") and the umockdev preload.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "devices_sim_support.h"
#include "fault_window_support.h"
#include "mdl_sim_support.h"
#include "main_command.h"
#include "run/evk_claims.h"

#if defined(__SANITIZE_THREAD__)
// GLib and GTK are not built with ThreadSanitizer; see runner_window_test.cpp.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

const unsigned kBus = 1;
const int kWaitMs = 30000;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool wait_gui(const std::function<bool()> &done, int ms = kWaitMs) {
  return devtest::wait_until(done, ms, pump);
}

class FaultUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    bed_ = usb_sim_start();
    ASSERT_NE(bed_, nullptr);
    app_state_init();
    evk_link = evklink_init();
    else_evk_link = evklink_init();
    set_scan_vid_pid();
    for (unsigned device : {5u, 6u}) ASSERT_TRUE(plug(device));
    devtest::reserve_sim_knobs();
    device_menu_listen_to_scan();
    dev_scan_init();
    ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 2; }));

    bench_.start();
    bench_.unlock(ZON_SIM_TOOL, kBus, 6);
    image_ = bench_.image("fw.bin", 8192);
    file_path.PATH_TOOL = ZON_SIM_TOOL;

    window_.open();
  }

  void TearDown() override {
    EXPECT_TRUE(wait_gui([] { return !main_command_running() && !output_log_busy(); }));
    window_.close();
    bench_.finish();
  }

  bool plug(unsigned device) {
    return usb_sim_plug(bed_, {kBus, device, 0x2E51, 0x4A61, "Vantor EVK", true});
  }

  bool ended_showing(const char *bar) {
    return !main_command_running() && !output_log_busy() && home.child_pid == 0 &&
           home.progress_state == PROGRESS_END_SHOWN && window_.bar_text() == bar;
  }

  UMockdevTestbed *bed_ = nullptr;
  mdltest::SimBench bench_;
  std::string image_;
  faulttest::MainLogWindow window_;
};

TEST_F(FaultUsb, AnEvkPulledMidCommandFailsTheCommandAndComesBack) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "40", kBus, 6);
  mdltest::SimBench::knob("ZON_SIM_FAIL_AT", "50", kBus, 6);
  const std::string command = "./zon RM7 wf 0 -i " + image_ + " -b 1 -d 6 -p";
  window_.type_command(command);
  ASSERT_TRUE(wait_gui([this] { return window_.log_has("[ 20%]"); })) << window_.log_text();
  ASSERT_TRUE(usb_sim_unplug(bed_, kBus, 6));

  ASSERT_TRUE(wait_gui([this] { return ended_showing("Failed"); })) << window_.log_text();
  ASSERT_TRUE(wait_gui([this] { return window_.log_has("  Command ended: exit status 1\n"); }));
  const std::string log = window_.log_text();
  const size_t progress = log.find("[ 20%]\n");
  const size_t error = log.find("[ERROR] simulated failure at 50%\n");
  const size_t status = log.find("]:\n  Command ended: exit status 1\n");
  ASSERT_NE(progress, std::string::npos) << log;
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_LT(progress, error) << "the progress printed before the loss stays";
  EXPECT_LT(error, status);

  // Once the command has let go of the device, the scan drops the EVK and
  // keeps the other one.
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 1; }));
  EXPECT_TRUE(devtest::listed(evk_link, kBus, 5));
  EXPECT_FALSE(devtest::listed(evk_link, kBus, 6));

  // The window answers: Clear empties the log within a second.
  long answer_ms = window_.clear_answer_ms();
  EXPECT_GE(answer_ms, 0) << "Clear did not empty the log";
  EXPECT_LE(answer_ms, 1000);

  // Plugged back (the tool finds it again): listed, and the command runs.
  g_setenv("ZON_SIM_FAIL_AT_1_6", "", TRUE);
  ASSERT_TRUE(plug(6));
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 2; }));
  window_.type_command(command);
  ASSERT_TRUE(wait_gui([this] { return ended_showing("Finish"); })) << window_.log_text();
  EXPECT_TRUE(window_.log_has("[100%]\n")) << window_.log_text();
  EXPECT_FALSE(window_.log_has("[ERROR]")) << window_.log_text();
}

}  // namespace
