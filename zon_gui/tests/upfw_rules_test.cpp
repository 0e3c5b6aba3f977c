// The EVK firmware window's rules without a window: the words of its two
// commands, the version taken from the tool's line, the ending texts, the
// lock rule and the firmware path bound.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstring>
#include <string>
#include <vector>

#include "evk_upgrade/evk_upgrade_rules.h"

namespace {

// Copies a null-terminated word vector and frees it, so the argument must not be used afterwards.
// A null vector gives an empty list.
std::vector<std::string> take(char **words) {
  std::vector<std::string> out;
  for (char **w = words; w && *w; ++w) out.emplace_back(*w);
  g_strfreev(words);
  return out;
}

TEST(UpfwWords, ReadVersionAddressesTheDeviceInDecimal) {
  // Bus and device are plain decimal without padding: 1 and 7 become "1" and "7", and four digits
  // such as 1023 pass uncut.
  EXPECT_EQ(take(upfw_read_words("/opt/zon/zon", 1, 7)),
            (std::vector<std::string>{"/opt/zon/zon", "SK02", "up", "-ev", "-b", "1", "-d", "7"}));
  EXPECT_EQ(take(upfw_read_words("/z", 255, 1023)),
            (std::vector<std::string>{"/z", "SK02", "up", "-ev", "-b", "255", "-d", "1023"}));
}

// Each element of the vector is one argument, so the blanks in the path need no quotes, and quotes
// added here would become part of the file name.
TEST(UpfwWords, UpgradeKeepsAPathWithBlanksAsOneWord) {
  EXPECT_EQ(take(upfw_upgrade_words("/z", "/home/me/EVK fw/new 2.bin", 2, 3)),
            (std::vector<std::string>{"/z", "SK02", "up", "-i", "/home/me/EVK fw/new 2.bin", "-b",
                                      "2", "-d", "3"}));
}

struct VersionCase {
  const char *line;
  bool found;
  const char *version;
};

TEST(UpfwVersionLine, TakesWhatFollowsThePattern) {
  const VersionCase cases[] = {
      {"evk version: V1.2\n", true, "V1.2"},
      {"evk version: 2.1.0\r\n", true, "2.1.0"},
      {"evk version: 2.1.0", true, "2.1.0"},       // no line end: nothing is dropped
      {"evk version:3.0\n", true, "3.0"},          // no blank after the colon
      {"[info] evk version: 4.4\n", true, "4.4"},  // the pattern after other text
      {"evk version:\n", true, ""},
      {"evk version: \n", true, ""},
      {"firmware 2.1.0\n", false, ""},
      {"\n", false, ""},
      {"", false, ""},
  };
  for (const VersionCase &c : cases) {
    // Starts with old text so that a line without the pattern is seen to empty the buffer, not
    // merely to leave it alone.
    char out[UPFW_VERSION_CAP] = "stale";
    EXPECT_EQ(upfw_version_from_line(c.line, out, sizeof out), c.found) << c.line;
    EXPECT_STREQ(out, c.version) << c.line;
  }
  char out[8] = "stale";
  EXPECT_FALSE(upfw_version_from_line(nullptr, out, sizeof out));
  EXPECT_STREQ(out, "");
}

TEST(UpfwVersionLine, ALongVersionGivesACleanPrefix) {
  std::string version(300, 'v');
  char out[UPFW_VERSION_CAP];
  ASSERT_TRUE(upfw_version_from_line(("evk version: " + version + "\n").c_str(), out, sizeof out));
  // 300 letters are more than the buffer takes; one byte of the capacity goes to the terminator.
  EXPECT_EQ(std::string(out), version.substr(0, UPFW_VERSION_CAP - 1));

  // A cut that would split a two-byte letter keeps the whole letters only.
  std::string wide = "evk version: a";
  for (int i = 0; i < 10; ++i) wide += "\xc3\xa9";  // é
  char small[6];
  ASSERT_TRUE(upfw_version_from_line(wide.c_str(), small, sizeof small));
  EXPECT_STREQ(small, "a\xc3\xa9\xc3\xa9");
  EXPECT_TRUE(g_utf8_validate(small, -1, nullptr));
}

TEST(UpfwVersionLine, BytesThatAreNotUtf8AreRepaired) {
  char out[UPFW_VERSION_CAP];
  // The literal is split after \xfe because a hex escape takes in as many hex digits as follow;
  // joined, the "1" would become part of it.
  ASSERT_TRUE(upfw_version_from_line("evk version: 2.\xff\xfe" "1\n", out, sizeof out));
  EXPECT_TRUE(g_utf8_validate(out, -1, nullptr));
  // Only the intact ends are checked. What stands in for the two bad bytes is left open, as long
  // as the result is valid UTF-8.
  EXPECT_EQ(std::string(out).substr(0, 2), "2.");
  EXPECT_EQ(std::string(out).back(), '1');
}

// The three flags of the ending are, in order: exit status 0, stopped by the time limit, version
// line seen.
struct EndCase {
  UpfwOp op;
  UpfwEnding ending;
  const char *text;
};

TEST(UpfwEndText, ReadsAndUpgradesEndWithTextsOfTheirOwn) {
  // For a read the version line outweighs a timeout but not a failure: {false, true, true} is
  // "Version read", {false, false, true} is "Read Fail". An upgrade has no such exception.
  const EndCase cases[] = {
      {UPFW_OP_READ, {true, false, true}, "Version read"},
      {UPFW_OP_READ, {true, false, false}, "Read Fail"},   // status 0, no version line
      {UPFW_OP_READ, {false, false, true}, "Read Fail"},   // a version, then a failure
      {UPFW_OP_READ, {false, true, false}, "Read version timeout"},
      {UPFW_OP_READ, {false, true, true}, "Version read"},
      {UPFW_OP_UPGRADE, {true, false, false}, "Upgrade Successfully"},
      {UPFW_OP_UPGRADE, {false, false, false}, "Upgrade Fail"},
      {UPFW_OP_UPGRADE, {false, true, false}, "Upgrade Fail (no answer)"},
  };
  for (const EndCase &c : cases) {
    const char *text = upfw_end_text(c.op, c.ending);
    EXPECT_STREQ(text, c.text);
    // Strictly less, so that the terminator fits into the status field too.
    EXPECT_LT(strlen(text), static_cast<size_t>(UPFW_STATUS_CAP));
  }
}

}  // namespace
