// The USB scan thread through the real libusb on a simulated bus: the first
// pass, hot-plug passes after arrivals and departures of the EVK vendor's
// devices, the sweep, the fields that survive, the connection mode, the
// device lock and the open-failure messages. No display needed.
#include <string>

#include "run/evk_claims.h"
#include "devices_sim_support.h"

using namespace devtest;

namespace {

const int kWaitMs = 3000;

std::string captured_stdout() {
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(UsbScan, FirstPassWithoutEvkListsOthersAndSkipsUnopenable) {
  ::testing::internal::CaptureStdout();
  UMockdevTestbed *bed = start_scan_with({"mouse", "receiver", "locked"});
  ASSERT_NE(bed, nullptr);
  ASSERT_TRUE(wait_until([] { return home.dev_list_changed.load() == 1; }, kWaitMs))
      << "the windows are told once at start, EVK or not";
  std::string out = captured_stdout();

  EXPECT_EQ(evk_count(), 0);
  ASSERT_EQ(else_count(), 2);
  EvkLink mouse = node_at(else_evk_link, 0);
  EvkLink receiver = node_at(else_evk_link, 1);
  if (mouse.device != 2) std::swap(mouse, receiver);  // libusb decides the order
  EXPECT_EQ(mouse.vid, 0x046du);
  EXPECT_STREQ(mouse.product, "USB Optical Mouse");
  EXPECT_EQ(receiver.pid, 0x0a12u);
  EXPECT_STREQ(receiver.product, "Receiver");
  EXPECT_FALSE(listed(else_evk_link, 1, 4));
  EXPECT_NE(out.find("libusb open fail!\nPlease use sudo./zon_gui restart software!\n"),
            std::string::npos)
      << out;

  // No EVK-vendor event has come, so no hot-plug pass has run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(usb_scan_passes_done(), 0);
  EXPECT_EQ(usb_scan_evk_count(), 0);

  // Every pass prints the two lines again for the device it cannot open.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(pipe_lsusb(), 0);
  out = captured_stdout();
  EXPECT_NE(out.find("libusb open fail!\nPlease use sudo./zon_gui restart software!\n"),
            std::string::npos);
  EXPECT_FALSE(listed(evk_link, 1, 4));
  EXPECT_FALSE(listed(else_evk_link, 1, 4));
}

TEST(UsbScan, ConnectionModeFollowsTheEvkListedLast) {
  UMockdevTestbed *bed = start_scan_with({"evk_4a61", "evk_4a70"});
  ASSERT_NE(bed, nullptr);
  // Attached EVKs raise an event at registration, so a hot-plug pass follows.
  ASSERT_TRUE(wait_until([] { return usb_scan_passes_done() >= 1; }, kWaitMs));
  EXPECT_EQ(usb_scan_evk_count(), 2);
  ASSERT_EQ(evk_count(), 2);
  // Both were appended by one pass in libusb's order; the last one decides
  // the mode the pass offers. The pass itself leaves the mode alone: the
  // mode combo takes the offer.
  EvkLink last = node_at(evk_link, 1);
  ScanModeChoice choice{};
  ASSERT_TRUE(usb_scan_take_mode(&choice));
  EXPECT_EQ(choice.usb, last.pid == 0x4a70);
  EXPECT_EQ(choice.pid, last.pid);
  EXPECT_EQ(choice.device, last.device);
  EXPECT_FALSE(usb_scan_take_mode(&choice)) << "each offer is taken once";
  EXPECT_FALSE(conn_mode_is_usb());
  EXPECT_STREQ(node_at(evk_link, 0).chip, "RM7");
}

TEST(UsbScan, HotplugKeepsAttachedNodesAndSweepsDepartedOnes) {
  UMockdevTestbed *bed = start_scan_with({"evk_4a61", "evk_4a70", "mouse"});
  ASSERT_NE(bed, nullptr);
  ASSERT_TRUE(wait_until([] { return usb_scan_passes_done() >= 1; }, kWaitMs));
  {
    DeviceListGuard guard(device_list_mutex());
    for (EvkLink *node = evk_link->next; node; node = node->next) {
      snprintf(node->label, sizeof node->label, "bench %u", node->device);
      snprintf(node->chip, sizeof node->chip, "QN%u", node->device);
      node->chip_index = static_cast<int32_t>(node->device);
      node->mdl_checked = 1;
      node->mdl_window = 2;
    }
  }
  home.dev_list_changed = 0;

  plug(bed, "evk_4a62");  // bus 2, device 3
  ASSERT_TRUE(wait_until([] { return evk_count() == 3; }, kWaitMs));
  ASSERT_TRUE(wait_until([] { return home.dev_list_changed.load() == 1; }, kWaitMs));
  EXPECT_EQ(usb_scan_evk_count(), 3);
  EXPECT_EQ(node_at(evk_link, 2).bus, 2u);  // appended at the tail

  home.dev_list_changed = 0;
  ASSERT_TRUE(usb_sim_unplug(bed, 1, 7));
  ASSERT_TRUE(wait_until([] { return !listed(evk_link, 1, 7); }, kWaitMs));
  ASSERT_TRUE(wait_until([] { return home.dev_list_changed.load() == 1; }, kWaitMs));
  ASSERT_EQ(evk_count(), 2);
  EvkLink stayed = node_at(evk_link, 0);
  EXPECT_EQ(stayed.device, 9u);  // moved up to Dev1
  EXPECT_STREQ(stayed.label, "bench 9");
  EXPECT_STREQ(stayed.chip, "QN9");
  EXPECT_EQ(stayed.chip_index, 9);
  EXPECT_EQ(stayed.mdl_checked, 1u);
  EXPECT_EQ(stayed.mdl_window, 2u);
  EXPECT_STREQ(node_at(evk_link, 1).label, "null");  // the newcomer has none
  EXPECT_TRUE(listed(else_evk_link, 1, 2));          // the mouse stays where it was
  EXPECT_EQ(usb_scan_evk_count(), 2);
}

TEST(UsbScan, OnlyEvkVendorEventsRunAPassAndUnknownKindsAreNotAnnounced) {
  UMockdevTestbed *bed = start_scan_with({"evk_4a61"});
  ASSERT_NE(bed, nullptr);
  ASSERT_TRUE(wait_until([] { return usb_scan_passes_done() >= 1; }, kWaitMs));
  home.dev_list_changed = 0;

  // Another vendor's device: no event reaches the scan, so no pass.
  int passes = usb_scan_passes_done();
  plug(bed, "receiver");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(usb_scan_passes_done(), passes);
  EXPECT_FALSE(listed(else_evk_link, 1, 3));

  // The EVK vendor with an unknown product: a pass lists it (and the
  // receiver) among the others, and the EVKs did not change.
  plug(bed, "unknown_pid");
  ASSERT_TRUE(wait_until([&] { return usb_scan_passes_done() > passes; }, kWaitMs));
  EXPECT_TRUE(listed(else_evk_link, 1, 11));
  EXPECT_TRUE(listed(else_evk_link, 1, 3));
  EXPECT_FALSE(listed(evk_link, 1, 11));
  EXPECT_EQ(home.dev_list_changed.load(), 0);
  EXPECT_STREQ(node_at(evk_link, 0).product, "Vantor EVK");
}

// A pass runs whatever the tool does, but never opens an EVK that a run
// holds: that one stays listed with what was read of it before, and an EVK
// plugged meanwhile is listed at once.
TEST(UsbScan, AHotplugPassLeavesAClaimedEvkAloneAndDoesNotWaitForIt) {
  UMockdevTestbed *bed = start_scan_with({"evk_4a61"});
  ASSERT_NE(bed, nullptr);
  ASSERT_TRUE(wait_until([] { return evk_count() == 1; }, kWaitMs));
  EvkLink busy = node_at(evk_link, 0);
  int passes = usb_scan_passes_done();

  // A command of the tool is talking to the first EVK (claimed as soon as
  // a pass that may still be reading it lets go).
  ClaimId command = 0;
  ASSERT_TRUE(wait_until([&] {
    command = evk_claim_try(ClaimTarget::one(busy.bus, busy.device), ClaimUser::kMainWindow, "");
    return command != 0;
  }, kWaitMs));
  plug(bed, "evk_4a70");
  ASSERT_TRUE(wait_until([&] { return usb_scan_passes_done() > passes; }, kWaitMs));
  EXPECT_TRUE(listed(evk_link, 1, 9)) << "the new EVK is listed while the other one is busy";
  EXPECT_TRUE(listed(evk_link, busy.bus, busy.device));
  EXPECT_STREQ(node_at(evk_link, 0).product, "Vantor EVK") << "what was read before stays";
  EXPECT_EQ(evk_claims_held(), 1u) << "the pass gave back what it claimed and kept off the rest";
  evk_claim_release(command);
}

}  // namespace
