// The variable viewer's rules without a window: how the tool's "var" lines
// become rows, what an edit of a value cell writes or why it is refused, and
// the words of the read and write commands.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "var_viewer/var_edit.h"
#include "var_viewer/var_lines.h"

namespace {

using Words = std::vector<std::string>;

// The four fields stay text, so a test compares the exact digits: "0x2a0" and "0x000002a0" would
// count as different addresses.
struct Row {
  std::string address, length, value, name;
  bool operator==(const Row &o) const {
    return address == o.address && length == o.length && value == o.value && name == o.name;
  }
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the same
// namespace as Row. Without it a failed comparison would print raw bytes instead of the four
// words.
std::ostream &operator<<(std::ostream &out, const Row &r) {
  return out << "{" << r.address << " " << r.length << " " << r.value << " " << r.name << "}";
}

// Order and count are kept, so comparing the result also catches a missing, doubled or misplaced
// row.
std::vector<Row> rows_of(const std::vector<VarRow> &rows) {
  std::vector<Row> out;
  for (const VarRow &r : rows) out.push_back({r.address, r.length, r.value, r.name});
  return out;
}

// Takes ownership of a null-terminated array from GLib's allocator: the words are copied first,
// then the array and its strings are freed, so a caller must not use the pointer again. A null
// array gives an empty list, which makes an unexpected refusal show up as a failed comparison
// instead of a crash.
Words to_vector(char **words) {
  Words out;
  for (char **w = words; w && *w; ++w) out.emplace_back(*w);
  g_strfreev(words);
  return out;
}

TEST(VarLines, ReadsFourWordsFromTheFirst0x) {
  struct Case {
    const char *text;
    std::vector<Row> rows;
  } cases[] = {
      {"cnt 0x2a0 4 0000002a g_cnt\n", {{"0x2a0", "4", "0000002a", "g_cnt"}}},
      {"0x00040000 4 0000002a g_counter\n", {{"0x00040000", "4", "0000002a", "g_counter"}}},
      {"global variables: 2\n", {}},
      {"no hex here at all\n\n", {}},
      // Blanks of any kind and number separate; words after the fourth are ignored.
      {"  0x10\t2   00000102  g_len  extra words\r\n", {{"0x10", "2", "00000102", "g_len"}}},
      // The first "0x" counts, even inside a word.
      {"a0x12 1 00000001 g_a\n", {{"0x12", "1", "00000001", "g_a"}}},
      // Fewer than four words after the "0x" give no row.
      {"pc: 0x00000102\n", {}},
      {"0x1 2 3\n", {}},
      // A last line without its line end still counts.
      {"0x4 1 00000007 g_last", {{"0x4", "1", "00000007", "g_last"}}},
      {"0x8 16 00112233445566778899aabbccddeeff g_buf\nnoise\n0xc 1 000000ff g_b\n",
       {{"0x8", "16", "00112233445566778899aabbccddeeff", "g_buf"},
        {"0xc", "1", "000000ff", "g_b"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rows_of(var_lines_parse(c.text)), c.rows);
  }
}

// The cut must only shorten a word, not split it in two: if the 37 bytes left over from the
// 100-byte value counted as a new word, they would land in the name.
TEST(VarLines, LongWordsAreCutTo63BytesAndTheNextWordsStayInPlace) {
  std::string long_name(200, 'n');
  std::string long_value(100, 'f');
  std::string line = "0x20 4 " + long_value + " " + long_name + "\n";
  std::vector<Row> rows = rows_of(var_lines_parse(line.c_str()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{"0x20", "4", std::string(63, 'f'), std::string(63, 'n')}));

  // A cut never leaves half a character: 31 two-byte letters are 62 bytes,
  // the 32nd would end past the 63rd byte.
  std::string letters;
  for (int i = 0; i < 40; ++i) letters += "\xc3\xa9";  // é
  rows = rows_of(var_lines_parse(("0x1 1 00000000 " + letters + "\n").c_str()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name.size(), 62u);
  EXPECT_TRUE(g_utf8_validate(rows[0].name.c_str(), -1, nullptr));
}

// Each line is 30 bytes, so these sizes put breaks inside words, between words and, with 1 and 7,
// between the "0" and the "x" of an address. The reader therefore has to carry its state from one
// feed to the next.
TEST(VarLines, PiecesSplitAnywhereGiveTheSameRows) {
  std::string text;
  for (int i = 0; i < 25; ++i) {
    char line[80];
    snprintf(line, sizeof line, "0x%08x 4 %08x g_var%02d\n", 0x40000 + 4 * i, i, i);
    text += line;
  }
  std::vector<Row> whole = rows_of(var_lines_parse(text.c_str()));
  ASSERT_EQ(whole.size(), 25u) << "every one of 25 variables is listed";
  // Row 24 has address 0x40000 + 4 * 24 = 0x40060 and value 24 = 0x18.
  EXPECT_EQ(whole[24], (Row{"0x00040060", "4", "00000018", "g_var24"}));
  for (size_t piece : {1u, 2u, 7u, 64u}) {
    SCOPED_TRACE(piece);
    // A fresh reader for each size, since rows gather in it and would mix with those of the
    // previous pass.
    VarLineReader reader;
    for (size_t at = 0; at < text.size(); at += piece) {
      // The last piece may be short: 750 bytes in sevens make 107 full pieces and one of a single
      // byte.
      var_lines_feed(&reader, text.data() + at, std::min(piece, text.size() - at));
    }
    var_lines_finish(&reader);
    EXPECT_EQ(rows_of(reader.rows), whole);
  }
}

// The row starts after 1048576 other bytes on the same line, so finding it must not depend on
// holding a whole line in a fixed buffer. The second row shows that the reader starts afresh after
// the line end.
TEST(VarLines, AVeryLongLineBeforeTheRowsCostsNothing) {
  std::string text = std::string(1 << 20, 'z') + " 0x5 1 00000001 g_after\n0x6 1 00000002 g_next\n";
  EXPECT_EQ(rows_of(var_lines_parse(text.c_str())),
            (std::vector<Row>{{"0x5", "1", "00000001", "g_after"}, {"0x6", "1", "00000002", "g_next"}}));
}

// The shown text has eight digits whatever the length, while the length sets how many bytes are
// sent. "12345" with length 3 is shown as 00012345 and sent as 45 23 01.
TEST(VarEdit, PadsWithZerosAndWritesTheBytesLeastSignificantFirst) {
  struct Case {
    const char *length;
    const char *typed;
    const char *shown;
    Words bytes;
  } cases[] = {
      {"1", "2a", "0000002a", {"2a"}},
      {"2", "abcd", "0000abcd", {"cd", "ab"}},
      {"3", "12345", "00012345", {"45", "23", "01"}},
      {"4", "1234abcd", "1234abcd", {"cd", "ab", "34", "12"}},
      {"4", "1 2", "00000102", {"02", "01", "00", "00"}},
      {"4", "1234 678", "12340678", {"78", "06", "34", "12"}},  // a blank is a zero at any width
      {"2", "  7f  ", "0000007f", {"7f", "00"}},       // blanks around are ignored
      {"1", "FF", "000000ff", {"ff"}},                  // shown and sent in lower case
      {"4", "0", "00000000", {"00", "00", "00", "00"}},
  };
  CommandDevice dev{1, 5};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.length) + " <- " + c.typed);
    // The old value "deadbeef" differs from every expected result, so no case can end as
    // unchanged.
    VarEditPlan plan = var_edit_plan(c.length, "deadbeef", c.typed);
    ASSERT_EQ(plan.verdict, VAR_EDIT_WRITE);
    EXPECT_STREQ(plan.value, c.shown);
    Words expected = {"/opt/zon", "QN40", "wc", "0x00040000"};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    // The length follows the bytes as "-s", and the two numbers of the device, 1 and 5, become
    // "-b" and "-d".
    expected.insert(expected.end(), {"-s", c.length, "-b", "1", "-d", "5"});
    EXPECT_EQ(to_vector(var_write_words("/opt/zon", "QN40", "0x00040000", plan, dev, false)),
              expected);
  }
}

// Too long is about digits typed, nine against a limit of eight; too wide is about the variable,
// as 100 needs more than one byte. A typed "-s" is refused as not hexadecimal, so it cannot end up
// as an option among the command's words.
TEST(VarEdit, RefusesWhatCannotBeWrittenSafely) {
  struct Case {
    const char *length;
    const char *typed;
    VarEditVerdict verdict;
    const char *says;  // part of the status sentence
  } cases[] = {
      {"8", "1", VAR_EDIT_TOO_BIG_VAR, "only variables of 1 to 4 bytes"},
      {"16", "00", VAR_EDIT_TOO_BIG_VAR, "only variables of 1 to 4 bytes"},
      {"0", "1", VAR_EDIT_BAD_LENGTH, "only variables of 1 to 4 bytes"},
      {"4x", "1", VAR_EDIT_BAD_LENGTH, "only variables of 1 to 4 bytes"},
      {"", "1", VAR_EDIT_BAD_LENGTH, "only variables of 1 to 4 bytes"},
      {"4", "", VAR_EDIT_EMPTY, "Nothing written"},
      {"4", "   ", VAR_EDIT_EMPTY, "Nothing written"},
      {"4", "123456789", VAR_EDIT_TOO_LONG, "value too long"},
      {"4", "-s", VAR_EDIT_NOT_HEX, "not a hexadecimal value"},
      {"4", "1 -b 3", VAR_EDIT_NOT_HEX, "not a hexadecimal value"},
      {"4", "0x2a", VAR_EDIT_NOT_HEX, "not a hexadecimal value"},
      {"4", "12\t34", VAR_EDIT_NOT_HEX, "not a hexadecimal value"},
      {"2", "1234abcd", VAR_EDIT_TOO_WIDE, "1234abcd does not fit in g_x, which has 2 bytes"},
      {"1", "100", VAR_EDIT_TOO_WIDE, "which has 1 byte"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.length) + " <- '" + c.typed + "'");
    // The length is judged before the value is compared: "00" against "00000000" with length 16 is
    // still too big, not unchanged.
    VarEditPlan plan = var_edit_plan(c.length, "00000000", c.typed);
    EXPECT_EQ(plan.verdict, c.verdict);
    // A refused plan gives null instead of a word list, so there is nothing to run or to free.
    EXPECT_EQ(var_write_words("/opt/zon", "QN40", "0x0", plan, CommandDevice{1, 5}, false), nullptr);
    EXPECT_NE(var_edit_refusal(plan, "g_x", c.typed, c.length).find(c.says), std::string::npos)
        << var_edit_refusal(plan, "g_x", c.typed, c.length);
  }
}

// The comparison comes after padding and ignores letter case, so "2a" equals both "0000002a" and
// "0000002A". This outcome has an empty refusal text, unlike the real refusals.
TEST(VarEdit, TheValueAlreadyShownIsNotWrittenAgain) {
  EXPECT_EQ(var_edit_plan("1", "0000002a", "2a").verdict, VAR_EDIT_UNCHANGED);
  EXPECT_EQ(var_edit_plan("1", "0000002A", "2a").verdict, VAR_EDIT_UNCHANGED);
  EXPECT_EQ(var_edit_plan("1", "0000002a", "2b").verdict, VAR_EDIT_WRITE);
  EXPECT_TRUE(var_edit_refusal(var_edit_plan("1", "0000002a", "2a"), "g", "2a", "1").empty());
}

// Lengths are read as decimal even with a leading zero: "016" is 16, not octal 14. Null gives -1,
// not a crash.
TEST(VarEdit, LengthTexts) {
  EXPECT_EQ(var_length_bytes("4"), 4);
  EXPECT_EQ(var_length_bytes("016"), 16);
  EXPECT_EQ(var_length_bytes("-1"), -1);
  EXPECT_EQ(var_length_bytes(nullptr), -1);
  for (const char *yes : {"1", "2", "3", "4"}) EXPECT_TRUE(var_length_editable(yes)) << yes;
  for (const char *no : {"0", "5", "16", "four", ""}) EXPECT_FALSE(var_length_editable(no)) << no;
}

// A path with a blank stays one word, without quotes. The flag adds "-u" just before the device
// words in both commands, after the listing path or the "-s" length.
TEST(VarEdit, ReadAndWriteCarryTheSameDeviceWords) {
  CommandDevice dev{3, 12};
  EXPECT_EQ(to_vector(var_read_words("/opt/zon", "RM6", "/fw/a b.lst", dev, false)),
            (Words{"/opt/zon", "RM6", "var", "-i", "/fw/a b.lst", "-b", "3", "-d", "12"}));
  EXPECT_EQ(to_vector(var_read_words("/opt/zon", "RM6", "/fw/a.lst", dev, true)),
            (Words{"/opt/zon", "RM6", "var", "-i", "/fw/a.lst", "-u", "-b", "3", "-d", "12"}));
  VarEditPlan plan = var_edit_plan("2", "00000000", "1234");
  EXPECT_EQ(to_vector(var_write_words("/opt/zon", "RM6", "0x10", plan, dev, true)),
            (Words{"/opt/zon", "RM6", "wc", "0x10", "34", "12", "-s", "2", "-u", "-b", "3", "-d",
                   "12"}));
}

}  // namespace
