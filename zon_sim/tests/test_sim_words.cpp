// Direct tests of the simulator's word reading and listing parser.
#include <gtest/gtest.h>

#include "listing.h"
#include "sim_words.h"

namespace {

using namespace zon_sim;

// parse_number must consume the whole word, so "12a" and a bare "0x" fail. Leading zeros do not
// matter, and 0x100000000 is refused as one past the 32-bit range, although the result is a
// uint64_t.
TEST(SimWords, NumbersSizesAndBytes) {
  struct NumberCase {
    const char* text;
    bool ok;
    uint64_t value;
  };
  for (const NumberCase& c : std::vector<NumberCase>{
           {"0x0000", true, 0}, {"0000000", true, 0}, {"0xC0000000", true, 0xc0000000},
           {"4096", true, 4096}, {"0x", false, 0}, {"", false, 0}, {"12a", false, 0},
           {"0x100000000", false, 0}, {"-1", false, 0}}) {
    // No accepted row in these tables expects 99, so a parser that reports success without storing
    // a result is caught. After a refusal the value is left unchecked.
    uint64_t value = 99;
    EXPECT_EQ(parse_number(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // Sizes are decimal only, with one optional k or K that multiplies by 1024: "4096k" gives 4096 *
  // 1024 = 4u << 20. The top accepted size, 4194304 * 1024 = 0x100000000, needs 33 bits, hence the
  // 64-bit result.
  for (const NumberCase& c : std::vector<NumberCase>{
           {"16", true, 16}, {"4k", true, 4096}, {"4096k", true, 4u << 20}, {"0", true, 0},
           {"k", false, 0}, {"4kk", false, 0}, {"0x10", false, 0}, {"99999999999", false, 0},
           // 4 GiB is the limit in bytes as in KiB; one byte or KiB more is refused.
           {"4194304K", true, 0x100000000}, {"4294967296", true, 0x100000000},
           {"4194305k", false, 0}, {"4294967297", false, 0}}) {
    uint64_t value = 99;
    EXPECT_EQ(parse_size(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // Byte words are read as hex even without a prefix, so "12" is 0x12 (18), and more than two
  // digits are refused.
  for (const NumberCase& c : std::vector<NumberCase>{
           {"12", true, 0x12}, {"ab", true, 0xab}, {"0x7F", true, 0x7f}, {"5", true, 5},
           {"123", false, 0}, {"0x", false, 0}, {"g1", false, 0}, {"", false, 0}}) {
    uint8_t value = 99;
    EXPECT_EQ(parse_byte_word(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(SimWords, DeviceWordsAreTakenFromAnywhereAfterTheOperation) {
  CommandWords command;
  // An empty return string means success. The device words are removed from args, while "-s 16"
  // stays there for the operation. Bus and address are decimal here, unlike byte words.
  ASSERT_EQ(split_command({"QN40", "rf", "-u", "0x0", "-b", "12", "-s", "16", "-d", "1234", "-p"}, command), "");
  EXPECT_EQ(command.args, (std::vector<std::string>{"0x0", "-s", "16"}));
  EXPECT_TRUE(command.device.usb);
  EXPECT_EQ(command.device.bus, 12u);
  EXPECT_EQ(command.device.address, 1234u);
  // A device number without a bus is an error, and so is a "-b" with no number after it.
  EXPECT_NE(split_command({"QN40", "rf", "-d", "3"}, command), "");
  EXPECT_NE(split_command({"QN40", "rf", "-b", "-d", "3"}, command), "");
}

TEST(SimWords, ChipCodesOfTheMultiDeviceDownloadAreChips) {
  EXPECT_TRUE(is_known_chip("SK07"));
  EXPECT_TRUE(is_known_chip("SK08"));
  EXPECT_EQ(chip_sram_base("SK08"), 0x8000u);
  // Only the equality of the two bases is fixed here, not the address itself.
  EXPECT_EQ(chip_sram_base("KV66"), chip_sram_base("RM6"));
  EXPECT_FALSE(is_known_chip("SK09"));
  EXPECT_FALSE(is_known_chip("sk07"));
}

TEST(SimWords, DeviceKnobSuffixNamesTheAddressedDevice) {
  struct SuffixCase {
    std::vector<std::string> words;
    std::string suffix;
  };
  // The suffix is bus then device, both in decimal, whatever the word order: "0x10" becomes 16. An
  // incomplete or unreadable pair gives an empty suffix.
  for (const SuffixCase& c : std::vector<SuffixCase>{
           {{"RM7", "wf", "0x0", "-i", "a.bin", "-b", "1", "-d", "7", "-p"}, "_1_7"},
           {{"RM7", "wf", "-d", "0x10", "0x0", "-b", "3"}, "_3_16"},
           {{"RM7", "wf", "0x0", "-b", "1"}, ""},
           {{"RM7", "wf", "-b", "x", "-d", "7"}, ""},
           {{"RM7", "wf", "-b", "-d", "7"}, ""},
           {{}, ""}}) {
    EXPECT_EQ(device_knob_suffix(c.words), c.suffix) << ::testing::PrintToString(c.words);
  }
}

TEST(SimListing, ReadsSymbolRowsAndSkipsEverythingElse) {
  const std::string text =
      "demo.elf:     file format elf32-little\n"
      "Sections:\n"
      "  0 .text         00000400  00000000  00000000  00010000  2**2\n"
      "SYMBOL TABLE:\n"
      "00000000 l    d  .text\t00000000 .text\n"
      "00000000 l    df *ABS*\t00000000 demo.c\n"
      "00000180 g     F .text\t00000120 main\n"
      "00040000 g     O .data\t00000004 g_counter\n"
      "00040007 l     O .data\t00000001 s_local\n"
      "00040010 w     O .bss\t00000002 weak_one\n"
      "00000100 <main>:\n"
      " 100:\ta55a      \tload\tr3, [pc, 8]\n"
      "garbage line\n";
  const std::vector<Symbol> symbols = parse_symbols(text);
  // The section and file rows count as symbols too, so main is at index 2. Stopping here on a
  // wrong count keeps the indexing below in bounds.
  ASSERT_EQ(symbols.size(), 6u);
  EXPECT_EQ(symbols[2].name, "main");
  EXPECT_TRUE(symbols[2].is_function());
  EXPECT_EQ(symbols[3].address, 0x40000u);
  EXPECT_EQ(symbols[3].size, 4u);
  EXPECT_TRUE(symbols[3].is_global() && symbols[3].is_object());
  EXPECT_FALSE(symbols[4].is_global());
  // A weak symbol does not count as global.
  EXPECT_FALSE(symbols[5].is_global());
  // main covers 0x180 up to, but not including, 0x180 + 0x120 = 0x2a0, so 0x29f is its last byte.
  const Symbol* found = function_at(symbols, 0x29f);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "main");
  EXPECT_EQ(function_at(symbols, 0x2a0), nullptr);
}

}  // namespace
