// Serial number rules: their checks, the value of each board with every
// overflow, the bytes in either order, the tool's words, the sequence key,
// and the simulator writing the words into its flash, read back with its
// read operation.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdl_sim_support.h"
#include "multi_download/serial_rule.h"

namespace {

// Follows a serial number from its rule to flash: the rule is checked, a board index becomes a
// value, the value becomes bytes, and the bytes become words for the tool's write operation. The
// first tests take each stage alone, with the limits of every width and the refusals. The last one
// chains serial_value and serial_write_words, runs the result on the simulator and reads the flash
// back, so a mistake in order or address shows up even if the words look right. Word vectors are
// heap memory and are freed by the helper that receives them.
const uint64_t kMax64 = UINT64_MAX;

// Takes ownership of the vector and frees it after copying, so a call can be passed in directly. A
// null vector comes back as an empty list.
std::vector<std::string> words_of(char **words) {
  std::vector<std::string> out;
  for (char **word = words; word != nullptr && *word != nullptr; ++word) out.push_back(*word);
  g_strfreev(words);
  return out;
}

TEST(SerialRule, ProblemsNameTheSettingThatIsWrong) {
  struct Case {
    const char *name;
    SerialRule rule;
    std::vector<SerialField> fields;
  };
  // The last byte must lie below 4 GiB. Eight bytes from 0xfffffff8 end exactly at the limit and
  // pass, while four bytes from 0xfffffffd would need address 0x100000000 and are refused.
  const std::vector<Case> cases = {
      {"a good rule", {0x3ff000, 4, ByteOrder::kLittle, 1000, 1}, {}},
      {"largest values of 8 bytes", {0xfffffff8, 8, ByteOrder::kBig, kMax64, kMax64}, {}},
      {"largest values of 1 byte", {0xffffffff, 1, ByteOrder::kBig, 255, 255}, {}},
      {"width 0", {0, 0, ByteOrder::kLittle, 0, 1}, {SerialField::kWidth}},
      {"width 9", {0, 9, ByteOrder::kLittle, 0, 1}, {SerialField::kWidth}},
      {"bytes past 4 GiB", {0xfffffffd, 4, ByteOrder::kLittle, 0, 1}, {SerialField::kAddress}},
      {"first too wide", {0, 2, ByteOrder::kLittle, 0x10000, 1}, {SerialField::kFirst}},
      {"step 0", {0, 2, ByteOrder::kLittle, 0, 0}, {SerialField::kStep}},
      {"step too wide", {0, 3, ByteOrder::kLittle, 0, 0x1000000}, {SerialField::kStep}},
      {"several at once",
       {0xffffffff, 2, ByteOrder::kLittle, 0x10000, 0},
       {SerialField::kAddress, SerialField::kFirst, SerialField::kStep}},
  };
  for (const Case &c : cases) {
    std::vector<SerialField> fields;
    for (const SerialProblem &problem : serial_rule_problems(c.rule)) {
      fields.push_back(problem.field);
      EXPECT_FALSE(problem.text.empty()) << c.name;
    }
    // The vectors are compared in order, so a rule with several faults must report address, then
    // first, then step, each once.
    EXPECT_EQ(fields, c.fields) << c.name;
  }
}

TEST(SerialRule, BoardNGetsFirstPlusNStepsUntilTheWidthIsUsedUp) {
  struct Case {
    SerialRule rule;
    // Counts from zero: board 0 gets `first` itself.
    uint64_t board;
    bool ok;
    uint64_t value;
  };
  // The value is first + board * step, for example 1000 + 3 * 7 = 1021. Wrapped results can look
  // harmless: 2^32 * 2^32 becomes 0 in 64 bits, and 5 + 3 * (2^64 - 1) becomes 2. Comparing the
  // final result with the width would let both through, so the product and the sum each need their
  // own overflow check.
  const std::vector<Case> cases = {
      {{0, 4, ByteOrder::kLittle, 1000, 1}, 0, true, 1000},
      {{0, 4, ByteOrder::kLittle, 1000, 7}, 3, true, 1021},
      {{0, 1, ByteOrder::kLittle, 250, 1}, 5, true, 255},             // the last one
      {{0, 1, ByteOrder::kLittle, 250, 1}, 6, false, 0},              // 256 does not fit
      {{0, 2, ByteOrder::kBig, 0, 0x100}, 0xff, true, 0xff00},
      {{0, 2, ByteOrder::kBig, 0, 0x100}, 0x100, false, 0},
      {{0, 8, ByteOrder::kLittle, kMax64 - 2, 1}, 2, true, kMax64},
      {{0, 8, ByteOrder::kLittle, kMax64 - 2, 1}, 3, false, 0},       // the sum wraps
      // the product wraps
      {{0, 8, ByteOrder::kLittle, 0, uint64_t{1} << 32}, uint64_t{1} << 32, false, 0},
      {{0, 8, ByteOrder::kLittle, 5, 3}, kMax64, false, 0},
      {{0, 9, ByteOrder::kLittle, 0, 1}, 0, false, 0},                // no such width
  };
  for (const Case &c : cases) {
    // A marker that no row expects, so a refused call that still writes its output is noticed.
    uint64_t value = 12345;
    std::string error;
    EXPECT_EQ(serial_value(c.rule, c.board, &value, &error), c.ok)
        << "first " << c.rule.first << " step " << c.rule.step << " board " << c.board;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(value, 12345u) << "a refused value must not be handed out";
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(SerialRule, BytesFollowTheWidthAndTheByteOrder) {
  struct Case {
    unsigned width;
    ByteOrder order;
    uint64_t value;
    std::vector<uint8_t> bytes;  // empty: refused
  };
  // Short values are padded to the full width, so 0x3e8 in four big-endian bytes starts with two
  // zero bytes. 0x10000 needs a third byte and is refused at width 2 instead of being cut to zero.
  const std::vector<Case> cases = {
      {4, ByteOrder::kLittle, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {4, ByteOrder::kBig, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {4, ByteOrder::kBig, 0x3e8, {0x00, 0x00, 0x03, 0xe8}},
      {3, ByteOrder::kLittle, 0xabcdef, {0xef, 0xcd, 0xab}},
      {1, ByteOrder::kBig, 0x7f, {0x7f}},
      {8, ByteOrder::kBig, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
      {8, ByteOrder::kLittle, 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
      {2, ByteOrder::kLittle, 0x10000, {}},
      {0, ByteOrder::kLittle, 0, {}},
  };
  for (const Case &c : cases) {
    SerialRule rule{0, c.width, c.order, 0, 1};
    // Starts with a stray byte: success must replace the old content rather than append to it, and
    // a refusal must leave the vector empty.
    std::vector<uint8_t> bytes = {0xaa};
    EXPECT_EQ(serial_bytes(rule, c.value, &bytes), !c.bytes.empty()) << std::hex << c.value;
    EXPECT_EQ(bytes, c.bytes) << std::hex << c.value << " width " << c.width;
  }
}

TEST(SerialRule, WriteWordsAreTheMemoryWriteFollowedByTheDeviceWords) {
  // The value has three significant bytes but the width is 4, so a leading "00" word is expected.
  // Each byte is its own word of two hex digits, and "-s" repeats the width.
  SerialRule rule{0x3ff000, 4, ByteOrder::kBig, 0, 1};
  EXPECT_EQ(words_of(serial_write_words("/app/zon", "RM7", rule, 0xc0ffee, 3, 17)),
            (std::vector<std::string>{"/app/zon", "RM7", "wf", "0x3ff000", "00", "c0", "ff", "ee",
                                      "-s", "4", "-b", "3", "-d", "17", "-p"}));
  // Address zero is written as plain "0", without the "0x" that other addresses carry.
  rule.address = 0;
  rule.width = 1;
  EXPECT_EQ(words_of(serial_write_words("zon", "KV66", rule, 5, 1, 5)),
            (std::vector<std::string>{"zon", "KV66", "wf", "0", "05", "-s", "1", "-b", "1", "-d",
                                      "5", "-p"}));
  // 0x100 does not fit in one byte, so no command is built and there is nothing to free.
  EXPECT_EQ(serial_write_words("zon", "RM7", rule, 0x100, 1, 5), nullptr);
}

TEST(SerialRule, SequenceKeyIsOneFixedTextPerRule) {
  const SerialRule base{0x3f000, 4, ByteOrder::kLittle, 1000, 1};
  // The text is compared literally because it identifies a sequence: a change in spacing, padding
  // or field order would make an existing rule look like a new one. The address is always eight
  // hex digits, the other numbers plain decimal.
  EXPECT_EQ(serial_sequence_key(base),
            "serial-v1 address=0x0003f000 width=4 order=little first=1000 step=1");
  EXPECT_EQ(serial_sequence_key({0xffffffff, 8, ByteOrder::kBig, kMax64, kMax64}),
            "serial-v1 address=0xffffffff width=8 order=big first=18446744073709551615 "
            "step=18446744073709551615");

  // Any one setting changed is another sequence.
  std::vector<SerialRule> others(5, base);
  others[0].address += 1;
  others[1].width = 8;
  others[2].order = ByteOrder::kBig;
  others[3].first += 1;
  others[4].step = 2;
  std::vector<std::string> keys = {serial_sequence_key(base)};
  for (const SerialRule &other : others) {
    const std::string key = serial_sequence_key(other);
    // Each new key is compared with the base and with all the variants before it, so two different
    // changes may not share a key either.
    for (const std::string &seen : keys) EXPECT_NE(key, seen);
    keys.push_back(key);
  }
}

TEST(SerialRule, ByteOrderNamesReadBack) {
  // Starts as the opposite of the first expected result, so a call that returns true without
  // storing anything fails.
  ByteOrder order = ByteOrder::kBig;
  ASSERT_TRUE(byte_order_from_name(byte_order_name(ByteOrder::kLittle), &order));
  EXPECT_EQ(order, ByteOrder::kLittle);
  ASSERT_TRUE(byte_order_from_name(byte_order_name(ByteOrder::kBig), &order));
  EXPECT_EQ(order, ByteOrder::kBig);
  for (const char *bad : {"Little", "le", "", " big"}) {
    EXPECT_FALSE(byte_order_from_name(bad, &order)) << bad;
  }
  EXPECT_FALSE(byte_order_from_name(nullptr, &order));
}

// --- the simulator writes what the rule means ---

const unsigned kBus = 1;
const unsigned kDevice = 5;

// Starts a bench and unlocks the device before each test, and finishes the bench afterwards. The
// helpers are static and reach the simulator only through the tool's command line.
class SerialOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.start();
    bench.unlock(ZON_SIM_TOOL, kBus, kDevice);
  }
  void TearDown() override { bench.finish(); }

  // Runs the tool with `argv` (freed here) and its output into *out.
  // Returns 0 for exit status 0, 1 for any other end, -1 when it could
  // not start.
  static int run(char **argv, std::string *out) {
    gchar *captured = nullptr;
    gint status = -1;
    GError *error = nullptr;
    // With the default flags the program is not searched for in PATH, so the first word must be a
    // path to the tool. Only standard output is captured; standard error goes to that of the test
    // itself.
    bool started = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                &captured, nullptr, &status, &error);
    // Freed before the result is looked at, so the failure path releases it too. Callers must not
    // use or free the vector after this call.
    g_strfreev(argv);
    if (!started) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return -1;
    }
    *out = captured;
    g_free(captured);
    // `status` is a raw wait status, not an exit code. The check succeeds only for a normal exit
    // with 0, so a tool ended by a signal also gives 1.
    return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
  }

  // `count` flash bytes from `address`, through the simulator's read.
  static std::vector<uint8_t> read_flash(uint32_t address, unsigned count) {
    // Room for "0x", the eight digits of a 32-bit address and the terminator, 11 characters in
    // all.
    char addr[16];
    snprintf(addr, sizeof addr, "0x%x", address);
    const std::string size = std::to_string(count), bus = std::to_string(kBus),
                      device = std::to_string(kDevice);
    const char *words[] = {ZON_SIM_TOOL, "RM7",      "rf", addr, "-s", size.c_str(), "-b",
                           bus.c_str(),  "-d", device.c_str(), "-p", nullptr};
    std::string out;
    // `words` points at literals and local strings, which g_strfreev must not touch, so run gets a
    // heap copy. An ASSERT cannot be used in a function that returns a value; after a failure the
    // parsing goes on with whatever was captured.
    EXPECT_EQ(run(g_strdupv(const_cast<char **>(words)), &out), 0) << out;
    // Dump lines: "0x00001000: ff ff ...".
    std::vector<uint8_t> bytes;
    gchar **lines = g_strsplit(out.c_str(), "\n", -1);
    for (gchar **line = lines; *line != nullptr; ++line) {
      const char *colon = strchr(*line, ':');
      if (!g_str_has_prefix(*line, "0x") || colon == nullptr) continue;
      gchar **pairs = g_strsplit(colon + 1, " ", -1);
      for (gchar **pair = pairs; *pair != nullptr; ++pair) {
        // The blank after the colon makes the first piece empty: " ff ff" splits into "", "ff",
        // "ff". Without this test each line would add a false zero byte.
        if (**pair != '\0') bytes.push_back(static_cast<uint8_t>(strtoul(*pair, nullptr, 16)));
      }
      g_strfreev(pairs);
    }
    g_strfreev(lines);
    return bytes;
  }

  mdltest::SimBench bench;
};

TEST_F(SerialOnSimulator, FlashHoldsTheValueInTheRulesByteOrderAndNothingAround) {
  struct Case {
    SerialRule rule;
    uint64_t board;
    std::vector<uint8_t> flash;  // what the value's bytes must read back as
  };
  // All rows write to the same flash, so their ranges, with one byte on either side, must stay
  // apart. With steps counted in, row two holds 0x12345678 + 2 * 0x10 = 0x12345698 and row four
  // 0x40 + 3 * 0x20 = 0xa0.
  const std::vector<Case> cases = {
      {{0x3ff000, 4, ByteOrder::kLittle, 1000, 1}, 0, {0xe8, 0x03, 0x00, 0x00}},
      {{0x3ff010, 4, ByteOrder::kBig, 0x12345678, 0x10}, 2, {0x12, 0x34, 0x56, 0x98}},
      {{0x1001, 3, ByteOrder::kLittle, 0xabcdef, 1}, 0, {0xef, 0xcd, 0xab}},
      {{0x2000, 1, ByteOrder::kBig, 0x40, 0x20}, 3, {0xa0}},
      {{0x3000, 8, ByteOrder::kBig, 0x0102030405060708, 1}, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{0x3100, 8, ByteOrder::kLittle, 0xfedcba9876543210, 1}, 0,
       {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe}},
  };
  for (const Case &c : cases) {
    uint64_t value = 0;
    std::string error, out;
    ASSERT_TRUE(serial_value(c.rule, c.board, &value, &error)) << error;
    char **words = serial_write_words(ZON_SIM_TOOL, "RM7", c.rule, value, kBus, kDevice);
    ASSERT_NE(words, nullptr);
    // run frees `words`, whatever the outcome.
    ASSERT_EQ(run(words, &out), 0) << out;

    // One byte either side too: a fresh flash reads 0xff there.
    std::vector<uint8_t> expected = {0xff};
    expected.insert(expected.end(), c.flash.begin(), c.flash.end());
    expected.push_back(0xff);
    // Reading starts one byte before the rule, so a row may not use address 0: the subtraction
    // would wrap.
    EXPECT_EQ(read_flash(c.rule.address - 1, c.rule.width + 2), expected)
        << "rule at 0x" << std::hex << c.rule.address;
  }
}

}  // namespace
