// The device lists, node defaults, labels, the texts of the device menu and
// the EVK identity table, called directly (no USB, no display).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_state.h"
#include "device_list.h"
#include "device_menu_texts.h"

namespace {

// A list head with devices appended as a scan would (state new).
struct ListFixture : ::testing::Test {
  EvkLink *list = nullptr;
  void SetUp() override { list = evklink_init(); }
  void TearDown() override {
    link_mark_all(list, EVK_STATE_STALE);
    link_del(list);
    free(list);
  }
  EvkLink *add(uint32_t bus, uint32_t device, const char *product = "Vantor EVK") {
    EvkLink *node = link_add_item(list, bus, device);
    evk_node_fill_scanned(node, bus, device, 0x2e51, 0x4a61, product);
    return node;
  }
};

TEST_F(ListFixture, PositionsFollowDiscoveryOrder) {
  EXPECT_EQ(link_list_n(list, 0), nullptr);  // empty
  EvkLink *first = add(1, 7);
  EvkLink *second = add(1, 9);
  EXPECT_EQ(link_list_n(list, 0), first);
  EXPECT_EQ(link_list_n(list, 1), second);
  EXPECT_EQ(link_list_n(list, 2), nullptr);
  EXPECT_EQ(link_list_n(list, -1), nullptr);
  EXPECT_EQ(link_count(list), 2);
}

TEST_F(ListFixture, KnownPairIsMarkedPresentAndLeftUntouched) {
  struct Case {
    uint8_t before;
    uint8_t after;
  } cases[] = {{EVK_STATE_STALE, EVK_STATE_PRESENT},
               {EVK_STATE_NEW, EVK_STATE_NEW},
               {EVK_STATE_PRESENT, EVK_STATE_PRESENT}};
  EvkLink *node = add(1, 7);
  evk_set_label(node, "bench A");
  node->mdl_checked = 1;
  node->chip_index = 3;
  for (const Case &c : cases) {
    node->state = c.before;
    EvkLink saved = *node;
    EXPECT_EQ(link_add_item(list, 1, 7), nullptr);
    EXPECT_EQ(node->state, c.after);
    saved.state = c.after;
    EXPECT_EQ(memcmp(&saved, node, sizeof saved), 0) << "fields changed from state " << +c.before;
  }
  EXPECT_EQ(link_count(list), 1);
}

TEST_F(ListFixture, SweepRemovesOnlyStaleNodes) {
  add(1, 2);
  add(1, 3);
  add(1, 4);
  EXPECT_EQ(link_del(list), 0);  // nothing stale

  link_list_n(list, 1)->state = EVK_STATE_STALE;  // the second goes away
  EXPECT_EQ(link_del(list), 1);
  ASSERT_EQ(link_count(list), 2);
  EXPECT_EQ(link_list_n(list, 1)->device, 4u);  // the third is now Dev2

  link_mark_all(list, EVK_STATE_STALE);
  EXPECT_EQ(link_del(list), 2);
  EXPECT_EQ(link_count(list), 0);
  EXPECT_EQ(list->next, nullptr);  // the head stays
}

TEST(DeviceList, MissingListIsTolerated) {
  EXPECT_EQ(link_add_tail(nullptr), nullptr);
  EXPECT_EQ(link_add_item(nullptr, 1, 2), nullptr);
  EXPECT_EQ(link_del(nullptr), -1);
  EXPECT_EQ(link_list_n(nullptr, 0), nullptr);
  EXPECT_EQ(link_count(nullptr), 0);
  link_mark_all(nullptr, EVK_STATE_STALE);
  EvkLink copy;
  EXPECT_FALSE(link_copy_n(nullptr, 0, &copy));
}

TEST_F(ListFixture, NewNodesCarryTheCreationDefaults) {
  EvkLink *scanned = add(1, 7, nullptr);  // no readable product string
  EXPECT_STREQ(scanned->label, "null");
  EXPECT_STREQ(scanned->name, "Unrecognized");
  EXPECT_STREQ(scanned->chip, "RM7");
  EXPECT_STREQ(scanned->product, "null");
  EXPECT_EQ(scanned->chip_index, 0);
  EXPECT_EQ(scanned->mdl_checked, 0u);
  EXPECT_EQ(scanned->mdl_window, 6u);
  EXPECT_EQ(scanned->state, EVK_STATE_NEW);

  EvkLink *by_hand = link_add_item(list, 1, 11);
  evk_node_fill_by_hand(by_hand, 1, 11, 0x2e51, 0x4a99);
  EXPECT_STREQ(by_hand->product, " Not obtained");
  EXPECT_STREQ(by_hand->chip, "RM6");
  EXPECT_STREQ(by_hand->label, "null");
  EXPECT_EQ(by_hand->mdl_window, 6u);
  EXPECT_EQ(by_hand->state, EVK_STATE_PRESENT);
}

TEST_F(ListFixture, LabelsAreCutAndNullMeansNone) {
  EvkLink *node = add(1, 7, "Vantor EVK");
  EXPECT_STREQ(evk_shown_text(node), "Vantor EVK");
  std::string seventy(70, 'x');
  seventy[62] = 'E';
  evk_set_label(node, seventy.c_str());
  EXPECT_EQ(strlen(node->label), 63u);
  EXPECT_EQ(std::string(node->label), seventy.substr(0, 63));
  EXPECT_STREQ(evk_shown_text(node), node->label);
  evk_set_label(node, "null");
  EXPECT_TRUE(evk_label_is_none(node->label));
  EXPECT_STREQ(evk_shown_text(node), "Vantor EVK");
  evk_set_label(node, "");
  EXPECT_STREQ(evk_shown_text(node), "");
}

TEST(DeviceTexts, MenuTooltipsItemsAndTitle) {
  EvkLink node{};
  evk_node_fill_scanned(&node, 1, 7, 0x2e51, 0x4a61, "Vantor EVK");
  char out[MAIN_TITLE_CAP];
  format_dev_tooltip(out, sizeof out, &node);
  EXPECT_STREQ(out, "vid:2e51 pid:4a61 bus:1 device:7");

  evk_node_fill_scanned(&node, 3, 12, 0x12, 0xa12, "Receiver");
  format_add_device_label(out, sizeof out, &node);
  EXPECT_STREQ(out, "vid:0012 pid:0a12 Receive");
  format_add_device_tooltip(out, sizeof out, &node);
  EXPECT_STREQ(out, "bus:3 device:12");

  format_main_title(out, sizeof out, "");
  EXPECT_STREQ(out, "Vantor ZON()");
  format_main_title(out, sizeof out, "bench A");
  EXPECT_STREQ(out, "Vantor ZON(bench A)");
  std::string long_text(300, 'y');
  format_main_title(out, sizeof out, long_text.c_str());
  EXPECT_EQ(strlen(out), 127u);
  // Cut texts end at a character boundary: the title of a long label of
  // two-byte characters, and a product whose last character has two bytes.
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "\xc3\xa9";
  format_main_title(out, sizeof out, accented.c_str());
  EXPECT_EQ(std::string(out), "Vantor ZON(" + accented.substr(0, 116));
  evk_node_fill_scanned(&node, 3, 12, 0x12, 0xa12, "Capteur \xc3\xa9");
  format_add_device_label(out, sizeof out, &node);
  EXPECT_STREQ(out, "vid:0012 pid:0a12 Capteur ");
}

TEST(IdentityTable, BuiltInPairsThenTwoHandAddedKinds) {
  set_scan_vid_pid();
  EXPECT_EQ(evk_identity_count(), 3);
  EXPECT_TRUE(evk_identity_known(0x2e51, 0x4a61));
  EXPECT_TRUE(evk_identity_known(0x2e51, 0x4a70));
  EXPECT_TRUE(evk_identity_known(0x2e51, 0x4a62));
  EXPECT_FALSE(evk_identity_known(0x2e51, 0x4a99));

  EXPECT_EQ(evk_identity_add(0x2e51, 0x4a99), 3);
  EXPECT_EQ(evk_identity_add(0x2e51, 0x4a99), 3);  // same kind: no new slot
  EXPECT_EQ(evk_identity_add(0x0012, 0x0a12), 4);
  EXPECT_EQ(evk_identity_add(0x046d, 0xc077), -1);  // a sixth kind has no room
  EXPECT_EQ(evk_identity_count(), EVK_IDENTITY_CAP);
  EXPECT_FALSE(evk_identity_known(0x046d, 0xc077));
  EXPECT_TRUE(evk_identity_known(0x0012, 0x0a12));
  set_scan_vid_pid();
  EXPECT_EQ(evk_identity_count(), 3) << "the built-in table again";
}

// A device declared an EVK by hand: its kind is in the table whenever its
// node is in the list, so the sweep of the next pass keeps it.
TEST_F(ListFixture, HandAddedDeviceComesWithItsKind) {
  set_scan_vid_pid();
  add(1, 7);
  EXPECT_EQ(link_add_by_hand(list, 1, 7, 0x2e51, 0x4a61), EVK_HAND_ALREADY);
  EXPECT_EQ(link_add_by_hand(list, 1, 11, 0x2e51, 0x4a99), EVK_HAND_ADDED);
  EXPECT_TRUE(evk_identity_known(0x2e51, 0x4a99));
  EvkLink copy{};
  ASSERT_TRUE(link_copy_n(list, 1, &copy));
  EXPECT_STREQ(copy.product, " Not obtained");
  EXPECT_EQ(copy.state, EVK_STATE_PRESENT);

  // A pass that runs right after: everything is marked stale, the scan
  // finds the device's kind in the table and marks the node present again.
  link_mark_all(list, EVK_STATE_STALE);
  ASSERT_TRUE(evk_identity_known(0x2e51, 0x4a99));
  EXPECT_EQ(link_add_item(list, 1, 11), nullptr);
  EXPECT_EQ(link_add_item(list, 1, 7), nullptr);
  EXPECT_EQ(link_del(list), 0);

  EXPECT_EQ(link_add_by_hand(list, 1, 12, 0x0012, 0x0a12), EVK_HAND_ADDED);
  EXPECT_EQ(link_add_by_hand(list, 1, 13, 0x046d, 0xc077), EVK_HAND_NO_ROOM);
  EXPECT_EQ(link_count(list), 3) << "a kind with no room leaves the list alone";
  EXPECT_FALSE(evk_identity_known(0x046d, 0xc077));
}

}  // namespace
