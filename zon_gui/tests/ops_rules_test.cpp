// The rules of the memory and device buttons without a window: the erased
// range at the edges of 32 bits, when Read asks, the register entries'
// words and the listing rules of PC and Var.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_ops_rules.h"
#include "memory_ops_rules.h"

namespace {

using Words = std::vector<std::string>;

TEST(OpsRules, EraseRangeIsComputedPastThirtyOneBits) {
  struct Case {
    const char *addr;
    const char *num;
    int64_t first;
    int64_t end;
  } cases[] = {
      {"0x0000", "16", 0, 0x1000},
      {"0x1800", "4k", 0x1000, 0x3000},
      {"0x1000", "4096", 0x1000, 0x2000},          // an exact sector stays one
      {"0xc0000000", "16", 0xc0000000LL, 0xc0001000LL},
      {"0xfffff800", "4k", 0xfffff000LL, 0x100001000LL},
      {"1fff", "1", 0x1000, 0x2000},               // "0x" is optional
      {"0x2000zz", "8k1", 0x2000, 0x4000},         // reading stops at junk
      {"0x0", "0", 0, 0},
      {"", "", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.addr) + " " + c.num);
    EraseRange r = erase_range(c.addr, c.num);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.end, c.end);
  }
  // Texts longer than any field stay within 64 bits (no signed overflow,
  // which the sanitizer build would report) and still give a range.
  EraseRange huge = erase_range("0x" + std::string(40, 'f'), std::string(40, '9') + "k");
  EXPECT_EQ(huge.first % 4096, 0);
  EXPECT_GT(huge.end, huge.first);
}

TEST(OpsRules, EraseQuestionWritesTheRangeInHex) {
  MemoryRequest req;
  req.storation = "flash";
  req.addr = "0xfffff800";
  req.num = "4k";
  EXPECT_EQ(erase_question(req),
            "earse flash\nstart at 0xfffff800, size 4k bytes.\n"
            "Actually erased is 0xfffff000 - 0x100001000.\n"
            "The number of bytes erased is aligned in 4KB.");
  req.addr = "0x0";
  req.num = "-9000";  // a size the tool refuses; the question still reads sensibly
  EXPECT_NE(erase_question(req).find("Actually erased is 0 - -0x1000.\n"), std::string::npos);
}

TEST(OpsRules, ReadAsksForSizesAboveOneKibibyte) {
  for (const char *asks : {"1025", "4k", "1k", "-1", "99999"}) EXPECT_TRUE(read_needs_question(asks)) << asks;
  for (const char *quiet : {"1024", "256", "0", "", "x2000"}) EXPECT_FALSE(read_needs_question(quiet)) << quiet;
}

TEST(OpsRules, DownloadQuestionNamesTheFileAndItsWholePath) {
  MemoryRequest req;
  req.storation = "flash";
  req.addr = "0x0000";
  req.bin_path = "/home/u/build/fw.bin";
  EXPECT_EQ(download_question(req, 10240),
            "download : fw.bin\nsize : 10 kb\nstart at flash 0x0000\nfile : /home/u/build/fw.bin\n");
  req.bin_path = "fw.bin";
  req.storation = "efuse";
  EXPECT_EQ(download_question(req, 1023),
            "download : fw.bin\nsize : 0 kb\nstart at efuse 0x0000\nfile : fw.bin\n");
  // A name in another encoding reaches the dialog (and the accessibility
  // bus) as UTF-8 only.
  req.bin_path = "/home/u/caf\xe9.bin";
  std::string question = download_question(req, 0);
  EXPECT_TRUE(g_utf8_validate(question.c_str(), -1, nullptr)) << question;
  EXPECT_NE(question.find("download : caf"), std::string::npos);
}

TEST(OpsRules, RegisterEntryWords) {
  struct Case {
    const char *text;
    Words words;
  } cases[] = {
      {"602 88", {"602", "88"}},   {"602   88  ", {"602", "88"}}, {"60288", {}},
      {"602 ", {}},                {"", {}},                      {" 88", {"88"}},
      {"602  ", {"602"}},          {"a b c d", {"a", "b", "c", "d"}},
  };
  for (const Case &c : cases) EXPECT_EQ(register_entry_words(c.text), c.words) << '"' << c.text << '"';
}

TEST(OpsRules, ListingWordsOfPcAndVar) {
  DeviceRequest req;
  req.lst_path = "/w/fw.lst";
  EXPECT_EQ(device_command_words(DEV_PC, req), (Words{"pc"}));
  EXPECT_EQ(device_command_words(DEV_VAR, req), Words{}) << "no listing in use: nothing runs";
  req.use_lst = true;
  EXPECT_EQ(device_command_words(DEV_PC, req), (Words{"pc", "-i", "/w/fw.lst"}));
  EXPECT_EQ(device_command_words(DEV_VAR, req), (Words{"var", "-i", "/w/fw.lst"}));
  req.lst_path.clear();
  EXPECT_EQ(device_command_words(DEV_PC, req), (Words{"pc"})) << "never a bare -i";
  EXPECT_EQ(device_command_words(DEV_VAR, req), Words{});
}

}  // namespace
