// The words the main window sends and how the tool's output lines are read:
// set_cmd with the selected device, the input line, blank splitting and the
// percentage-line rule. No display needed.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_state.h"
#include "command_builder.h"
#include "command_words.h"
#include "device_list.h"
#include "text_parse.h"

namespace {

// Checks how command vectors are built by set_cmd, split_blank_words and input_line_command, and
// what number percent_line_value reads from a piece of output. A returned vector ends with a null
// pointer; it is copied into strings here, compared whole, and then released by the test with
// g_strfreev. The copy reads a null vector as an empty list and frees nothing. The set_cmd tests
// also depend on the global device list and home.dev_index, so their fixture must run before a
// device is added.
std::vector<std::string> to_vector(char **words) {
  std::vector<std::string> out;
  for (char **w = words; w && *w; ++w) out.emplace_back(*w);
  return out;
}

using Words = std::vector<std::string>;

// Gives each test a fresh list head in the global evk_link and puts the earlier pointer back
// afterwards, so devices added by one test do not reach the next.
class SetCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_state_init();
    saved_list_ = evk_link;
    evk_link = evklink_init();
    ASSERT_NE(evk_link, nullptr);
  }
  void TearDown() override {
    // Nodes are marked stale so link_del frees them, then the head.
    for (EvkLink *node = evk_link->next; node; node = node->next) node->state = EVK_STATE_STALE;
    link_del(evk_link);
    free(evk_link);
    evk_link = saved_list_;
  }
  void add_device(uint32_t bus, uint32_t device) {
    EvkLink *node = link_add_item(evk_link, bus, device);
    ASSERT_NE(node, nullptr);
    node->bus = bus;
    node->device = device;
    node->state = EVK_STATE_PRESENT;
  }
  EvkLink *saved_list_ = nullptr;
};

TEST_F(SetCmdTest, AppendsDeviceWordsInEvkAndUsbMode) {
  add_device(1, 5);
  char **evk = set_cmd("/opt/zon", "QN40", "rf", "0x0000", "-s", "16", nullptr);
  EXPECT_EQ(to_vector(evk),
            (Words{"/opt/zon", "QN40", "rf", "0x0000", "-s", "16", "-b", "1", "-d", "5", "-p"}));
  g_strfreev(evk);

  // Only the mode changes between the two calls: the same device and arguments now give one more
  // word, "-u", placed ahead of "-b".
  conn_mode_set("usb");
  char **usb = set_cmd("/opt/zon", "QN40", "rf", "0x0000", "-s", "16", nullptr);
  EXPECT_EQ(to_vector(usb), (Words{"/opt/zon", "QN40", "rf", "0x0000", "-s", "16", "-u", "-b",
                                   "1", "-d", "5", "-p"}));
  g_strfreev(usb);
}

TEST_F(SetCmdTest, UsesTheSelectedDeviceWithNumbersInFull) {
  add_device(1, 5);
  add_device(255, 12345);
  // The index counts from zero in the order of adding, so 1 selects the second device, 255/12345.
  home.dev_index = 1;
  char **cmd = set_cmd("/opt/zon", "QN40", "rst", nullptr);
  EXPECT_EQ(to_vector(cmd), (Words{"/opt/zon", "QN40", "rst", "-b", "255", "-d", "12345", "-p"}));
  g_strfreev(cmd);
}

TEST_F(SetCmdTest, KeepsBlanksInOneWordAndDropsEmptyArguments) {
  add_device(3, 7);
  char **cmd = set_cmd("/opt/zon", "QN40", "wf", "0x0", "-i", "/home/me/my image.bin", "",
                       "-f", nullptr);
  EXPECT_EQ(to_vector(cmd), (Words{"/opt/zon", "QN40", "wf", "0x0", "-i", "/home/me/my image.bin",
                                   "-f", "-b", "3", "-d", "7", "-p"}));
  g_strfreev(cmd);
}

TEST_F(SetCmdTest, WithoutASelectedDeviceReturnsNothingAndSaysSo) {
  // The first pass runs with an empty list. The second has one device, whose index would be 0, so
  // index 2 lies past the end.
  for (int index : {0, 2}) {
    if (index == 2) add_device(1, 5);  // a device exists, but not at index 2
    home.dev_index = index;
    testing::internal::CaptureStdout();
    char **cmd = set_cmd("/opt/zon", "QN40", "rst", nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cmd, nullptr) << "index " << index;
    EXPECT_EQ(out, " No devices found ! \n");
  }
}

TEST(CommandWords, SplitsAtRunsOfBlanks) {
  struct Case {
    const char *text;
    Words words;
  } cases[] = {
      {"b0 05 b0 05", {"b0", "05", "b0", "05"}},
      {"  602   88 ", {"602", "88"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case &c : cases) {
    char **words = split_blank_words(c.text);
    // to_vector turns both a null result and a vector without words into an empty list, so the two
    // blank cases accept either; g_strfreev takes null as well.
    EXPECT_EQ(to_vector(words), c.words) << "'" << c.text << "'";
    g_strfreev(words);
  }
}

TEST(CommandWords, InputLineNeedsTheToolPrefixAndItsBlank) {
  char **help = input_line_command("./zon help", "/opt/zon");
  EXPECT_EQ(to_vector(help), (Words{"/opt/zon", "help"}));
  g_strfreev(help);

  char **spaced = input_line_command("./zon   QN40  rf 0x0  ", "/opt/zon");
  EXPECT_EQ(to_vector(spaced), (Words{"/opt/zon", "QN40", "rf", "0x0"}));
  g_strfreev(spaced);

  // Refusal is a null pointer, not an empty vector. "./zon" alone is refused because no blank
  // follows it, and " ./zon help" because the prefix must be at the very start.
  for (const char *refused : {"./zonhelp", " ./zon help", "zon help", "./zon", ""}) {
    EXPECT_EQ(input_line_command(refused, "/opt/zon"), nullptr) << "'" << refused << "'";
  }
}

TEST(ToolOutput, PercentageLines) {
  struct Case {
    const char *piece;
    int value;
  } cases[] = {
      {"[ 10%] reading\n", 10},
      {"[100%]\n", 100},
      {"[  0%]\n", 0},
      {"[7]\n", 7},
      {"[101%]\n", -1},           // out of range
      {"[ERROR] flash locked\n", -1},  // no digit: ordinary output
      {"[   ]\n", -1},
      {"[", -1},
      {" [ 10%]\n", -1},          // must begin with "["
      {"10%\n", -1},
      {"[E12]\n", -1},            // reading stops before any digit
      {"[1x5%]\n", 1},
  };
  // -1 marks an ordinary line, since 0 is a real percentage. The percent sign is not required
  // ("[7]" gives 7), and the number ends at the first character that is no digit, so "[1x5%]"
  // gives 1.
  for (const Case &c : cases) EXPECT_EQ(percent_line_value(c.piece), c.value) << c.piece;
  EXPECT_EQ(percent_line_value(nullptr), -1);
}

}  // namespace
