// Word splitting, key:value picking, file sizes and the bounded copies that
// every text field goes through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app_state.h"
#include "text_parse.h"

static std::vector<std::string> split(std::string text, const char *delim, int *count) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char *words[PARSE_WORDS_CAP];
  *count = parse_string_list(buf.data(), words, delim);
  std::vector<std::string> out;
  for (int i = 0; i < *count; ++i) out.emplace_back(words[i]);
  return out;
}

TEST(ParseStringList, SplitsAtRunsOfDelimiters) {
  struct Case {
    const char *text;
    const char *delim;
    std::vector<std::string> words;
  } cases[] = {
      {"a  b ", " ", {"a", "b"}},
      {"  ./zon   help  ", " ", {"./zon", "help"}},
      {"b0 05 b0 05", " ", {"b0", "05", "b0", "05"}},
      {"a,b;;c", ",;", {"a", "b", "c"}},
      {"single", " ", {"single"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int count = 0;
    EXPECT_EQ(split(c.text, c.delim, &count), c.words);
    EXPECT_EQ(count, static_cast<int>(c.words.size()));
  }
}

TEST(ParseStringList, NoWordGivesMinusOne) {
  int count = 0;
  split("    ", " ", &count);
  EXPECT_EQ(count, -1);
  split("", " ", &count);
  EXPECT_EQ(count, -1);
  char *words[PARSE_WORDS_CAP];
  EXPECT_EQ(parse_string_list(nullptr, words, " "), -1);
}

TEST(ParseStringList, StopsAfterThirtyOneWordsLeavingTheRestUntouched) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "w" + std::to_string(i) + " ";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  // One guard slot past the caller's room catches a write beyond 32 entries.
  char *words[PARSE_WORDS_CAP + 1];
  char guard = 'g';
  for (char *&w : words) w = &guard;
  EXPECT_EQ(parse_string_list(buf.data(), words, " "), 31);
  EXPECT_STREQ(words[30], "w30");
  EXPECT_EQ(words[31], &guard);
  EXPECT_EQ(words[32], &guard);
  // The 32nd word and what follows were not split.
  EXPECT_STREQ(words[30] + 4, "w31 w32 w33 w34 w35 w36 w37 w38 w39 ");
}

TEST(ParseKeyValue, PicksTheWordAfterTheKeyAndSeparator) {
  struct Case {
    const char *text;
    const char *key;
    const char *value;
  } cases[] = {
      {"bus:3 device:12", "device", "12"},
      {"bus:3 device:12", "bus", "3"},
      {"vid:2e51 pid:4a61 Burning EVK", "pid", "4a61"},
      {"vid:2e51 pid:4a61 Burning EVK", "vid", "2e51"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    char value[32] = "junk";
    EXPECT_EQ(parse_key_value(c.text, c.key, value, sizeof value), 0);
    EXPECT_STREQ(value, c.value);
  }
}

TEST(ParseKeyValue, OddInputsStayInsideTheBuffers) {
  char value[8];
  EXPECT_EQ(parse_key_value("bus:3 device:12", "port", value, sizeof value), -1);
  EXPECT_STREQ(value, "");
  // Key at the very end: no separator to step over.
  EXPECT_EQ(parse_key_value("bus:3 device", "device", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
  // Key right before the end, separator and nothing else.
  EXPECT_EQ(parse_key_value("device:", "device", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
  // A value longer than the caller's buffer is cut.
  EXPECT_EQ(parse_key_value("id:0123456789abcdef", "id", value, sizeof value), 0);
  EXPECT_STREQ(value, "0123456");
  // Only the first 63 characters are looked at: a key beyond them is absent,
  // a value running past them ends there.
  std::string long_text = std::string(70, 'x') + " bus:3";
  EXPECT_EQ(parse_key_value(long_text.c_str(), "bus", value, sizeof value), -1);
  char wide[128];
  std::string running = "key:" + std::string(100, 'v');
  EXPECT_EQ(parse_key_value(running.c_str(), "key", wide, sizeof wide), 0);
  EXPECT_EQ(strlen(wide), 63u - 4u);
  EXPECT_EQ(parse_key_value(nullptr, "bus", value, sizeof value), -1);
  EXPECT_EQ(parse_key_value("bus:3", nullptr, value, sizeof value), -1);
  EXPECT_EQ(parse_key_value("bus:3", "bus", nullptr, 8), -1);
}

TEST(ReadNumber, DigitsOfTheBaseOnlyAndThirtyTwoBits) {
  struct Case {
    const char *text;
    const char *key;
    int base;
    bool read;
    uint32_t value;
  } cases[] = {
      {"vid:1fc9 pid:0143 Board", "vid", 16, true, 0x1fc9},
      {"vid:1fc9 pid:0143 Board", "pid", 16, true, 0x143},
      {"bus:3 device:12", "device", 10, true, 12},
      {"bus:4294967295", "bus", 10, true, 0xFFFFFFFFu},
      {"vid:ffffffff", "vid", 16, true, 0xFFFFFFFFu},
      {"bus:4294967296", "bus", 10, false, 0},  // one past 32 bits
      {"vid:100000000", "vid", 16, false, 0},
      {"bus:-1", "bus", 10, false, 0},          // strtoul would wrap it round
      {"bus:+3", "bus", 10, false, 0},
      {"bus:\t3", "bus", 10, false, 0},
      {"vid:0x1f", "vid", 16, false, 0},
      {"bus:1f", "bus", 10, false, 0},
      {"bus: 3", "bus", 10, false, 0},          // the value is empty
      {"bus:", "bus", 10, false, 0},
      {"device:12", "bus", 10, false, 0},
      {"bus:000000000000003", "bus", 10, true, 3},   // 15 digits
      {"bus:0000000000000003", "bus", 10, false, 0}, // 16: refused, never cut
      {"bus:3 bus:4", "bus", 10, true, 3},
  };
  // Far into a long text, where parse_key_value no longer looks.
  std::string far = std::string(100, 'x') + " bus:345";
  uint32_t far_bus = 0;
  EXPECT_TRUE(read_number(far.c_str(), "bus", 10, &far_bus));
  EXPECT_EQ(far_bus, 345u);
  for (const Case &c : cases) {
    uint32_t out = 77;
    EXPECT_EQ(read_number(c.text, c.key, c.base, &out), c.read) << c.text;
    EXPECT_EQ(out, c.read ? c.value : 77u) << c.text;
  }
  uint32_t out = 0;
  EXPECT_FALSE(read_number(nullptr, "bus", 10, &out));
}

TEST(FileSize, SizeOrMinusOne) {
  char name[] = "/tmp/zon_size_XXXXXX";
  int fd = g_mkstemp(name);
  ASSERT_GE(fd, 0);
  std::string data(10240, 'x');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  EXPECT_EQ(get_file_size(name), 10240);
  remove(name);
  EXPECT_EQ(get_file_size(name), -1);
  EXPECT_EQ(get_file_size(nullptr), -1);
}

TEST(BoundedCopy, CutsAtTheFieldCapacity) {
  char field[8];
  EXPECT_EQ(copy_text(field, "4096k"), 5u);
  EXPECT_STREQ(field, "4096k");
  EXPECT_EQ(copy_text(field, "123456789"), 7u);
  EXPECT_STREQ(field, "1234567");
  EXPECT_EQ(copy_text(field, nullptr), 0u);
  EXPECT_STREQ(field, "");
  copy_text(field, "abc");
  EXPECT_EQ(append_text(field, "defghij"), 7u);
  EXPECT_STREQ(field, "abcdefg");
  EXPECT_EQ(append_text(field, "more"), 7u);
  EXPECT_STREQ(field, "abcdefg");
}

static std::string repeat(const std::string &part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// A cut never leaves half a character: 40 "é" (80 bytes) in a 64-byte label
// keep 31 of them, not 31 and a half.
TEST(BoundedCopy, CutsAtACharacterBoundary) {
  std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {repeat(e_acute, 40), repeat(e_acute, 31)},
      {"abcdef" + e_acute, "abcdef"},        // 8 bytes into 8: the 2-byte one goes whole
      {"abcde" + e_acute, "abcde" + e_acute},  // fits exactly: kept
      {"ab" + euro + euro, "ab" + euro},
      {"a" + clef + clef, "a" + clef},
      {"abcdefg\xe9xyz", "abcdefg"},        // not UTF-8: cut at the capacity
      {"abcdef\xe9", "abcdef\xe9"},        // not UTF-8 but fits: copied as it is
  };
  for (const Case &c : cases) {
    char label[64];
    char small[8];
    char *field = c.text.size() > 20 ? label : small;
    size_t cap = c.text.size() > 20 ? sizeof label : sizeof small;
    EXPECT_EQ(bounded_copy(field, cap, c.text.c_str()), c.kept.size()) << c.text;
    EXPECT_EQ(std::string(field), c.kept);
  }
  char field[8] = "ab";
  EXPECT_EQ(append_text(field, ("cde" + euro).c_str()), 5u);
  EXPECT_STREQ(field, "abcde");
}

TEST(Utf8Text, CutLengthAndLastCharacter) {
  const char text[] = "a\xc3\xa9\xe2\x82\xac";  // a, é, €: 1 + 2 + 3 bytes
  size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6};
  for (size_t limit = 0; limit < 8; ++limit)
    EXPECT_EQ(utf8_cut_length(text, 6, limit), expected[limit]) << limit;
  EXPECT_EQ(utf8_cut_length(text, 5, 6), 3u) << "the last character is not complete yet";
  EXPECT_EQ(utf8_cut_length("\x82\x82\x82\x82\x82", 5, 5), 5u);

  char word[] = "ab\xc3\xa9";
  utf8_drop_last_char(word);
  EXPECT_STREQ(word, "ab");
  utf8_drop_last_char(word);
  EXPECT_STREQ(word, "a");
  char stray[] = "ab\xa9";
  utf8_drop_last_char(stray);
  EXPECT_STREQ(stray, "ab");
  char empty[] = "";
  utf8_drop_last_char(empty);
  EXPECT_STREQ(empty, "");
}
