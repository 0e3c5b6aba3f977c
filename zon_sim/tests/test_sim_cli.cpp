// Black-box tests of the simulator: each test runs the built program as a
// child with a private state directory and checks its output lines and exit
// status the way the window reads them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "sim_process.h"

namespace {

using sim_test::Env;
using sim_test::Outcome;
using sim_test::run_sim;
using sim_test::split_lines;
using Words = std::vector<std::string>;

// Runs the built simulator with chosen words and ZON_SIM_* knobs, then checks the printed lines
// and how the process ended. SimTest gives each test its own temporary directory, and run() points
// the child at a state directory inside it. That state outlives a single process, so within one
// test a later command sees what earlier ones wrote, and the order of the runs matters. Most
// checks go through split_lines, percentages and read_back, which turn raw output into lines,
// progress values and memory bytes. Tests that need a child still running use SimChild directly.
const std::string kExamples = ZON_SIM_EXAMPLES;
// Device words for bus 1, address 5. Memory is kept per device, so a read-back must name the same
// device as the write it checks.
const Words kDev5 = {"-b", "1", "-d", "5", "-p"};

// `words` is taken by value, so the caller's list stays as it was and calls can be nested to join
// three parts.
Words with(Words words, const Words& tail) {
  words.insert(words.end(), tail.begin(), tail.end());
  return words;
}

// How the main window reads a percentage line: "[" and then three characters
// that read as a number 0 to 100 with leading blanks.
bool is_percentage_line(const std::string& line, int& value) {
  // Four characters are the least that give a full three-character number field: "[ 45%]" yields "
  // 45" and "[100%]" yields "100".
  if (line.size() < 4 || line[0] != '[') return false;
  const std::string digits = line.substr(1, 3);
  size_t at = digits.find_first_not_of(' ');
  // The cast matters because isdigit is undefined for negative char values, which bytes above 0x7f
  // can become.
  if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(digits[at]))) return false;
  value = std::atoi(digits.c_str() + at);
  return value >= 0 && value <= 100;
}

std::vector<int> percentages(const std::string& out) {
  std::vector<int> values;
  int value = 0;
  for (const std::string& line : split_lines(out)) {
    // `value` may be left over from an earlier line, so it counts only when the call returns true.
    if (is_percentage_line(line, value)) values.push_back(value);
  }
  return values;
}

bool has_line_starting(const std::string& out, const std::string& prefix) {
  for (const std::string& line : split_lines(out)) {
    // compare clamps the length to the line, so a line shorter than the prefix is simply unequal
    // and nothing is thrown.
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// Fixture with a private directory per test. env_ holds the settings common to its runs, and knobs
// for a single run are passed to run() instead.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zon_sim_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Only the path is chosen here; the fixture does not create the directory, and tests may
    // delete it to get a fresh device.
    env_["ZON_SIM_STATE_DIR"] = dir_ + "/state";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the simulator to its end with env_ plus `extra`. The additions go into a copy, so a knob
  // set for one run does not leak into the next.
  Outcome run(const Words& args, Env extra = {}) {
    Env env = env_;
    // Assignment replaces an existing entry, so `extra` wins over env_ when both hold the same
    // name.
    for (const auto& pair : extra) env[pair.first] = pair.second;
    return run_sim(args, env);
  }

  // Reads memory through the tool and returns the bytes of its dump lines.
  std::vector<uint8_t> read_back(const std::string& op, const std::string& address,
                                 const std::string& size, const Words& device = kDev5) {
    // The chip is fixed to QN40, so the address and size must suit that chip's memories.
    const Outcome outcome = run(with({"QN40", op, address, "-s", size}, device));
    // An ASSERT macro returns without a value and cannot be used in a function with a result, so a
    // failed read is recorded and parsing goes on.
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    std::vector<uint8_t> bytes;
    // The expression covers a whole dump line: eight lowercase hex digits and a colon, then one or
    // more byte pairs. Group 1 holds the pairs without the address, and other lines such as
    // percentages are skipped.
    static const std::regex dump("^0x[0-9a-f]{8}:(( [0-9a-f]{2})+)$");
    std::smatch match;
    for (const std::string& line : split_lines(outcome.out)) {
      if (!std::regex_match(line, match, dump)) continue;
      std::istringstream pairs(match[1].str());
      // The target is unsigned because extracting into a uint8_t would read one character, not a
      // hex number.
      unsigned value;
      while (pairs >> std::hex >> value) bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
  }

  // Creates a file in the test's directory and returns its path. The stream is closed on return,
  // before a child can be given the path.
  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::string dir_;
  Env env_;
};

struct OkCase {
  Words args;
  std::string expected_line;  // a whole output line that must appear
};

// Each case runs once without device words and once with kDev5, both from empty state. The
// expected text must equal one whole output line, but other lines may surround it.
TEST_F(SimTest, EachOperationPrintsItsLineAndSucceeds) {
  const std::vector<OkCase> cases = {
      {{"QN40", "rf", "0x0000", "-s", "16"},
       "0x00000000: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff"},
      {{"QN42", "rc", "0000000", "-s", "4"}, "0x00000000: 00 00 00 00"},
      {{"RM7", "rc", "0xc0000000", "-s", "2"}, "0xc0000000: 00 00"},
      {{"QN40", "ra", "0x10", "-s", "1"}, "0x00000010: 00"},
      {{"QN40", "re", "0", "-s", "2"}, "0x00000000: ff ff"},
      {{"QN40", "ro", "0x0", "-s", "2"}, "0x00000000: ff ff"},
      {{"QN40", "wc", "0x40000", "11", "0x22", "-s", "2"}, "wrote 2 bytes to sram at 0x00040000"},
      {{"QN40", "wa", "0x4", "7", "-s", "1"}, "wrote 1 bytes to analog at 0x00000004"},
      {{"QN40", "rst"}, "chip reset"},
      {{"QN40", "rst", "-c"}, "chip reset, sram cleared"},
      {{"QN40", "ulf"}, "flash unlocked"},
      {{"QN40", "ac"}, "chip activated"},
      {{"QN40", "run"}, "cpu running"},
      {{"QN40", "pause"}, "cpu paused at 0x00000100"},
      {{"QN40", "step"}, "step to 0x00000102"},
      {{"QN40", "pc"}, "pc: 0x00000100"},
      {{"QN40", "start", "602", "88"}, "start: register 602 <- 88"},
      {{"QN40", "stall"}, "stall: cpu stalled"},
      {{"QN43", "sws", "b0", "10", "b0", "10"}, "sws: b0 10 b0 10"},
      {{"SK02", "up", "-ev"}, "evk version: 2.1.0"},
      {{"SK08_e", "rf", "0", "-s", "1", "-u"}, "0x00000000: ff"},
  };
  for (const OkCase& c : cases) {
    // Every case on a fresh device, so the order of the table does not matter.
    std::filesystem::remove_all(dir_ + "/state");
    for (const Words& device : {Words{}, kDev5}) {
      const Outcome outcome = run(with(c.args, device));
      SCOPED_TRACE(::testing::PrintToString(c.args) + "\n" + outcome.out);
      EXPECT_TRUE(outcome.exited);
      EXPECT_EQ(outcome.status, 0);
      const auto lines = split_lines(outcome.out);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.expected_line), lines.end());
      // Cleared again so that the kDev5 run starts as fresh as the run before it.
      std::filesystem::remove_all(dir_ + "/state");
    }
  }
}

// Covers unknown names, unreadable numbers, absent values, unreadable files and ranges outside the
// memory. Any non-zero status will do, as long as an "[ERROR] " line explains it.
TEST_F(SimTest, BadInputGivesAnErrorLineAndFailureStatus) {
  const std::string demo_lst = kExamples + "/demo_fw.lst";
  const std::vector<Words> cases = {
      {"qn40", "rf", "0", "-s", "16"},          // chip names are case-sensitive
      {"QN99", "rf", "0", "-s", "16"},
      {"QN40", "zz"},
      {"QN40"},
      {"QN40", "rf", "0xzz", "-s", "16"},
      {"QN40", "rf", "12a", "-s", "16"},
      {"QN40", "rf", "0", "-s", "16q"},
      {"QN40", "rf", "0", "-s", "-5"},
      {"QN40", "rf", "0"},                       // no size
      {"QN40", "rf", "-s", "16"},                // no address
      {"QN40", "wf", "-i", kExamples + "/demo_fw.bin", "-f"},  // download with an empty address entry
      {"QN40", "rf", "0x3ffff0", "-s", "32"},    // runs past the end of flash
      {"QN40", "wc", "0x40000", "1g", "-s", "1"},
      {"QN40", "wc", "0x40000", "11", "22", "33", "-s", "2"},
      {"QN40", "wc", "0x40000", "-s", "2"},      // no value bytes
      {"QN40", "wc", "0", "-i", "/nonexistent/fw.bin"},
      {"QN40", "wa", "0", "-i", kExamples + "/demo_fw.bin"},
      {"QN40", "we", "0", "-s", "16", "-e"},
      {"QN40", "var", "-i", "/nonexistent/fw.lst"},
      {"QN40", "var"},
      {"QN40", "pc", "-i", "-b", "1", "-d", "5", "-p"},  // the window's "Use .lst" without a file
      {"QN40", "pc", "-i", kExamples},                   // a directory is no listing
      {"QN40", "rst", "-x"},
      {"QN40", "start", "60z", "88"},
      {"QN40", "sws"},
      {"SK02", "up"},
      {"SK02", "up", "-i", "/nonexistent/evk.bin"},
      {"QN40", "rf", "0", "-s", "16", "-b", "1"},        // bus without address
      {"QN40", "rf", "0", "-s", "16", "-b", "x", "-d", "2"},
  };
  for (const Words& args : cases) {
    const Outcome outcome = run(args);
    SCOPED_TRACE(::testing::PrintToString(args) + "\n" + outcome.out);
    // This check is what catches a crash: a child ended by a signal leaves status at -1, which
    // would pass the non-zero test below.
    EXPECT_TRUE(outcome.exited);
    EXPECT_NE(outcome.status, 0);
    EXPECT_TRUE(has_line_starting(outcome.out, "[ERROR] "));
  }
}

TEST_F(SimTest, HelpPrintsUsageFirst) {
  for (const Words& args : {Words{"help"}, Words{"QN40", "help"}, Words{"--help"}}) {
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 0);
    // rfind with position 0 can match only at the very start, so the result is 0 just when the
    // output begins with the usage line.
    EXPECT_EQ(outcome.out.rfind("Usage: zon CHIP OP [ARGS]", 0), 0u) << outcome.out;
  }
}

// 4k is 4096 bytes, and at 16 bytes a line that makes 256 dump lines, from 0x1000 to 0x1ff0.
TEST_F(SimTest, LongReadInterleavesPercentageLinesWithTheDump) {
  const Outcome outcome = run(with({"QN40", "rf", "0x1000", "-s", "4k"}, kDev5));
  ASSERT_EQ(outcome.status, 0);
  const auto lines = split_lines(outcome.out);
  int dump_lines = 0, value = 0, last_percent = -1;
  uint64_t expected_address = 0x1000;
  bool dump_after_first_percentage = false;
  for (const std::string& line : lines) {
    if (is_percentage_line(line, value)) {
      EXPECT_EQ(line.size(), 6u) << line;  // "[ 45%]" alone on its line
      // Progress must strictly grow, so a repeated value fails too. Starting from -1 lets a first
      // line of 0 pass.
      EXPECT_GT(value, last_percent);
      last_percent = value;
    } else if (line.rfind("0x", 0) == 0) {
      // The first ten characters are "0x" and eight digits. Comparing them with a running address
      // finds lost, repeated or reordered dump lines.
      EXPECT_EQ(std::stoull(line.substr(0, 10), nullptr, 16), expected_address);
      expected_address += 16;
      ++dump_lines;
      // A dump line seen between 1 and 99 percent shows that the two kinds of line are mixed, not
      // printed as two separate blocks.
      if (last_percent > 0 && last_percent < 100) dump_after_first_percentage = true;
    }
  }
  EXPECT_EQ(dump_lines, 256);
  EXPECT_EQ(last_percent, 100);
  EXPECT_TRUE(dump_after_first_percentage);
  EXPECT_GE(percentages(outcome.out).size(), 10u);
  // A short read stays quiet.
  EXPECT_TRUE(percentages(run({"QN40", "rf", "0", "-s", "256"}).out).empty());
}

TEST_F(SimTest, FlashLockRefusesChangesUntilUnlocked) {
  // Fresh state: locked. Write, erase and download are refused and change nothing.
  const std::string image = kExamples + "/demo_fw.bin";
  for (const Words& args : {Words{"QN40", "wf", "0", "12", "-s", "1"},
                            Words{"QN40", "wf", "0", "-s", "16", "-e"},
                            Words{"QN40", "wf", "0", "-i", image}}) {
    const Outcome outcome = run(with(args, kDev5));
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_TRUE(has_line_starting(outcome.out, "[ERROR] flash locked")) << outcome.out;
  }
  // 0xff is what unwritten flash reads as, so this shows that the refused write of 0x12 left no
  // trace.
  EXPECT_EQ(read_back("rf", "0", "1"), std::vector<uint8_t>{0xff});
  // sram is never locked
  EXPECT_EQ(run(with({"QN40", "wc", "0x40000", "12", "-s", "1"}, kDev5)).status, 0);

  // -f unlocks for this command and after it.
  EXPECT_EQ(run(with({"QN40", "wf", "0", "12", "-s", "1", "-f"}, kDev5)).status, 0);
  EXPECT_EQ(run(with({"QN40", "wf", "1", "34", "-s", "1"}, kDev5)).status, 0);
  // A reset locks again; ulf unlocks and that lasts until the next reset.
  EXPECT_EQ(run(with({"QN40", "rst"}, kDev5)).status, 0);
  // The same write is tried on both sides of ulf, so the lock alone decides between status 1 and
  // status 0.
  EXPECT_EQ(run(with({"QN40", "wf", "2", "56", "-s", "1"}, kDev5)).status, 1);
  EXPECT_EQ(run(with({"QN40", "ulf"}, kDev5)).status, 0);
  EXPECT_EQ(run(with({"QN40", "wf", "2", "56", "-s", "1"}, kDev5)).status, 0);
  // The first three bytes come from the three accepted writes; the fourth was never written and
  // still reads 0xff.
  EXPECT_EQ(read_back("rf", "0", "4"), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0xff}));
}

// Follows an image into flash and back out through separate processes, then checks that devices
// keep separate sram and that an oversized image is refused.
TEST_F(SimTest, DownloadWritesTheImageWithProgressAndItPersists) {
  const std::string image_path = kExamples + "/demo_fw.bin";
  std::ifstream in(image_path, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 4096u);

  const Outcome outcome = run(with({"QN40", "wf", "0x0000", "-i", image_path, "-f"}, kDev5));
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  const std::vector<int> seen = percentages(outcome.out);
  // This has to be fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // The multi-device window reads characters 2 to 4 of any line as 1 to 100:
  // only percentage lines may match that.
  for (const std::string& line : split_lines(outcome.out)) {
    // atoi gives 0 for text that is not a number, so 0 is left out on both sides. A dump line
    // "0x00..." yields "x00" and so 0, while "[ 45%]" yields 45. The size check keeps substr from
    // throwing on an empty line.
    const int value = line.size() > 1 ? std::atoi(line.substr(1, 3).c_str()) : 0;
    int percent = 0;
    EXPECT_EQ(value >= 1 && value <= 100, is_percentage_line(line, percent) && percent > 0) << line;
  }
  // A later run (a new process) reads back the same bytes.
  EXPECT_EQ(read_back("rf", "0x0000", std::to_string(image.size())), image);

  // sram download at the chip's SRAM base, into another device.
  const std::string small = write_file("my fw.bin", {1, 2, 3});
  ASSERT_EQ(run({"QN40", "wc", "0x40010", "-i", small, "-b", "2", "-d", "9", "-p"}).status, 0);
  EXPECT_EQ(read_back("rc", "0x40010", "3", {"-b", "2", "-d", "9"}), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(read_back("rc", "0x40010", "3"), (std::vector<uint8_t>{0, 0, 0}));  // device 1:5 untouched

  // An image larger than the memory is refused before anything is written.
  const Outcome too_big = run(with({"QN40", "we", "0", "-i", image_path}, kDev5));
  EXPECT_EQ(too_big.status, 1);
  EXPECT_TRUE(has_line_starting(too_big.out, "[ERROR] "));
}

TEST_F(SimTest, WriteRepeatsValueBytesOverTheSize) {
  ASSERT_EQ(run(with({"QN40", "wc", "0x40000", "aa", "bb", "-s", "5"}, kDev5)).status, 0);
  // Two value bytes over a size of 5 give aa bb aa bb aa, cutting the last repeat short. The sixth
  // byte is still 0, so the write stopped at the size.
  EXPECT_EQ(read_back("rc", "0x40000", "6"), (std::vector<uint8_t>{0xaa, 0xbb, 0xaa, 0xbb, 0xaa, 0}));
  // -s 0 (what an empty size entry sends) writes the bytes as given.
  ASSERT_EQ(run(with({"QN40", "wc", "0x40000", "01", "02", "03", "-s", "0"}, kDev5)).status, 0);
  // The fourth byte is 0xbb from the write before, which proves that only the three given bytes
  // were stored.
  EXPECT_EQ(read_back("rc", "0x40000", "4"), (std::vector<uint8_t>{1, 2, 3, 0xbb}));
}

// An erase works on 4 KiB sectors: the start is rounded down and the end rounded up to a sector
// boundary.
TEST_F(SimTest, EraseClearsWholeSectors) {
  ASSERT_EQ(run(with({"QN40", "ulf"}, kDev5)).status, 0);
  // One byte is set to 00 on each side of both borders: just before the erased range, at its
  // start, at its end and just after it.
  for (const char* address : {"0x0fff", "0x1000", "0x2fff", "0x3000"}) {
    ASSERT_EQ(run(with({"QN40", "wf", address, "00", "-s", "1"}, kDev5)).status, 0);
  }
  // 0x1800 + 4k touches the sectors 0x1000 and 0x2000 only.
  const Outcome outcome = run(with({"QN40", "wf", "0x1800", "-s", "4k", "-e"}, kDev5));
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  // 0x1800 goes down to 0x1000, and 0x1800 + 0x1000 = 0x2800 goes up to 0x3000. The printed end is
  // the first address that is not erased.
  EXPECT_TRUE(has_line_starting(outcome.out, "erase flash 0x00001000 - 0x00003000"));
  EXPECT_EQ(percentages(outcome.out).back(), 100);
  EXPECT_EQ(read_back("rf", "0x0fff", "1"), std::vector<uint8_t>{0x00});
  EXPECT_EQ(read_back("rf", "0x1000", "1"), std::vector<uint8_t>{0xff});
  EXPECT_EQ(read_back("rf", "0x2fff", "1"), std::vector<uint8_t>{0xff});
  EXPECT_EQ(read_back("rf", "0x3000", "1"), std::vector<uint8_t>{0x00});
}

TEST_F(SimTest, VarListsGlobalObjectsWithSramValues) {
  const std::string listing = kExamples + "/demo_fw.lst";
  // The variable viewer reads with device words and writes without them.
  ASSERT_EQ(run({"RM6", "var", "-i", listing, "-b", "1", "-d", "7"}).status, 0);
  // The bytes are stored lowest first, so cd ab followed by two zero bytes reads back as the
  // 4-byte value 0000abcd.
  ASSERT_EQ(run({"RM6", "wc", "0x00040000", "cd", "ab", "-s", "2"}).status, 0);
  ASSERT_EQ(run({"RM6", "wc", "0x00040006", "2a", "-s", "1"}).status, 0);
  const Outcome outcome = run({"RM6", "var", "-i", listing, "-b", "1", "-d", "7"});
  ASSERT_EQ(outcome.status, 0) << outcome.out;

  std::map<std::string, std::vector<std::string>> rows;
  for (const std::string& line : split_lines(outcome.out)) {
    // A row is taken from its first "0x" onward, so anything printed before the address is
    // ignored, as are lines without one.
    const size_t at = line.find("0x");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at));
    // The four words are address, size, value and name. A line that has "0x" but fewer words fails
    // the test.
    std::vector<std::string> row(4);
    ASSERT_TRUE(words >> row[0] >> row[1] >> row[2] >> row[3]) << line;
    rows[row[3]] = row;
  }
  // The count has to come before the lookups below, because operator[] adds an entry for a name
  // that is missing.
  EXPECT_EQ(rows.size(), 7u);  // locals, functions and section rows are left out
  EXPECT_EQ(rows.count("s_retries"), 0u);
  EXPECT_EQ(rows.count("main"), 0u);
  EXPECT_EQ(rows["g_counter"], (std::vector<std::string>{"0x00040000", "4", "0000abcd", "g_counter"}));
  EXPECT_EQ(rows["g_led_state"], (std::vector<std::string>{"0x00040006", "1", "0000002a", "g_led_state"}));
  // The value is printed at the full width of the object, so 8 bytes give 16 hex digits.
  EXPECT_EQ(rows["g_uptime_us"][2], "0000000000000000");
  EXPECT_EQ(rows["g_rx_buf"][1], "16");
}

// Each step changes the stored core state and a separate pc run then reads it, so the program
// counter must survive between processes.
TEST_F(SimTest, PcNamesTheFunctionOfTheListing) {
  const std::string listing = kExamples + "/demo_fw.lst";
  struct Step {
    Words op;
    std::string pc_line;
  };
  // The order of the steps matters, since each address follows from the one before. A step adds 2,
  // while run and pause each find the core 0x36 further on: 0x102 to 0x138, then to 0x16e. The
  // offset counts from the function's start, so 0x16e - 0x2e puts SystemInit at 0x140.
  const std::vector<Step> steps = {
      {{"rst"}, "pc: 0x00000100 in Reset_Handler+0x0"},
      {{"step"}, "pc: 0x00000102 in Reset_Handler+0x2"},
      {{"run"}, "pc: 0x00000138 in Reset_Handler+0x38"},  // a running core moves
      {{"pause"}, "pc: 0x0000016e in SystemInit+0x2e"},
      {{"step"}, "pc: 0x00000170 in SystemInit+0x30"},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(run(with(with({"QN40"}, step.op), kDev5)).status, 0);
    const Outcome outcome = run(with({"QN40", "pc", "-i", listing}, kDev5));
    // Comparing the whole list means that pc may print this one line and nothing else.
    EXPECT_EQ(split_lines(outcome.out), std::vector<std::string>{step.pc_line});
  }
  // A running core cannot be stepped.
  ASSERT_EQ(run(with({"QN40", "run"}, kDev5)).status, 0);
  const Outcome step = run(with({"QN40", "step"}, kDev5));
  EXPECT_EQ(step.status, 1);
  EXPECT_TRUE(has_line_starting(step.out, "[ERROR] cpu is running"));
}

TEST_F(SimTest, DeviceListDecidesWhichDevicesExist) {
  // The blank after the comma is part of the test: the list parser has to accept it.
  const Env two = {{"ZON_SIM_DEVICES", "1:5, 1:7"}};
  EXPECT_EQ(run({"QN40", "rf", "0", "-s", "1", "-b", "1", "-d", "7", "-p"}, two).status, 0);
  const Outcome missing = run({"QN40", "rf", "0", "-s", "1", "-b", "1", "-d", "9", "-p"}, two);
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has_line_starting(missing.out, "[ERROR] no device on bus 1 address 9"));
  const Outcome none = run({"QN40", "rf", "0", "-s", "1"}, {{"ZON_SIM_DEVICES", ""}});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(has_line_starting(none.out, "[ERROR] no device connected"));
  // An entry without a colon is malformed. That gives status 2, unlike the status 1 of a device
  // that is merely absent from the list.
  EXPECT_EQ(run({"QN40", "rf", "0", "-s", "1"}, {{"ZON_SIM_DEVICES", "1-5"}}).status, 2);
}

// Without ZON_SIM_STATE_DIR the state goes below XDG_STATE_HOME, and a run without device words
// uses the "default" directory there.
TEST_F(SimTest, StateDefaultsToTheXdgStateDirectory) {
  Env env = env_;
  env.erase("ZON_SIM_STATE_DIR");
  env["XDG_STATE_HOME"] = dir_ + "/xdg";
  // run_sim is called directly because run() would start from env_ and bring the erased setting
  // back.
  ASSERT_EQ(run_sim({"QN40", "wc", "0x40000", "5a", "-s", "1"}, env).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/xdg/zon_sim/default/sram.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/state"));
}

// ---- fault knobs ----

TEST_F(SimTest, FailAtStopsTheWorkWithAnErrorLine) {
  const Outcome outcome = run(with({"QN40", "wf", "0", "-i", kExamples + "/demo_fw.bin", "-f"}, kDev5),
                              {{"ZON_SIM_FAIL_AT", "50"}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(has_line_starting(outcome.out, "[ERROR] simulated failure at 50%")) << outcome.out;
  EXPECT_FALSE(has_line_starting(outcome.out, "download ok"));
  const std::vector<int> seen = percentages(outcome.out);
  ASSERT_FALSE(seen.empty());
  // Progress moves in steps of 5, and the failure comes before the 50 line is printed, so 45 is
  // the last value seen.
  EXPECT_EQ(seen.back(), 45);
}

TEST_F(SimTest, SlowKnobDelaysEachPercentageStep) {
  // A steady clock is used because a change of the system time must not distort the measured span.
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = run({"SK02", "up", "-i", kExamples + "/demo_fw.bin"}, {{"ZON_SIM_SLOW_MS", "15"}});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(percentages(outcome.out).size(), 20u);
  // 20 steps of 15 ms make at least 300 ms. There is no upper limit, so a busy machine cannot fail
  // the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(20 * 15));
}

// The exit and signal knobs change only how the process ends. The full output is compared each
// time to show that the work was finished and its text had reached the pipe by then.
TEST_F(SimTest, ExitAndSignalKnobsActAfterTheWork) {
  const Outcome exited = run({"QN40", "rst"}, {{"ZON_SIM_EXIT", "3"}});
  EXPECT_TRUE(exited.exited);
  EXPECT_EQ(exited.status, 3);
  EXPECT_EQ(exited.out, "chip reset\n");
  for (int number : {SIGKILL, SIGTERM, SIGINT}) {
    const Outcome killed = run({"QN40", "rst"}, {{"ZON_SIM_SIGNAL", std::to_string(number)}});
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal_number, number);
    EXPECT_EQ(killed.out, "chip reset\n");
  }
  // A stop signal would leave a child that never ends: it exits 128+N instead.
  const Outcome stopped = run({"QN40", "rst"}, {{"ZON_SIM_SIGNAL", std::to_string(SIGSTOP)}});
  EXPECT_TRUE(stopped.exited);
  // With SIGSTOP as 19, its number on x86 Linux, this is 147, which still fits the 8 bits of an
  // exit status.
  EXPECT_EQ(stopped.status, 128 + SIGSTOP);
}

TEST_F(SimTest, HangPrintsOneLineAndKeepsTheOutputOpen) {
  Env env = env_;
  env["ZON_SIM_HANG"] = "1";
  // run() would not return here, as it reads until the output ends, so the test holds the child
  // itself.
  sim_test::SimChild child({"QN40", "rf", "0", "-s", "16"}, env);
  std::string line;
  // read_line returns as soon as the line is there, so the long limit costs nothing on a normal
  // run.
  ASSERT_TRUE(child.read_line(line, 5000));
  EXPECT_FALSE(line.empty());
  // false can mean a timeout or the end of the output; the running() check that follows shows the
  // child has not ended.
  EXPECT_FALSE(child.read_line(line, 300));  // nothing more arrives
  EXPECT_TRUE(child.running());
  // The kill must come before finish(), which would otherwise wait for output that never ends.
  child.kill_now();
  EXPECT_EQ(child.finish().signal_number, SIGKILL);
}

TEST_F(SimTest, LongLineAndFloodKnobs) {
  const Outcome long_line = run({"QN40", "ac"}, {{"ZON_SIM_LONG_LINE", "300"}});
  EXPECT_EQ(long_line.status, 0);
  const auto lines = split_lines(long_line.out);
  // The long line is printed in addition to the normal one and before it. The size check is fatal
  // because both entries are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 300u);
  EXPECT_EQ(lines[1], "chip activated");

  const Outcome flood = run({"QN40", "ac"}, {{"ZON_SIM_FLOOD_MIB", "2"}});
  EXPECT_EQ(flood.status, 0);
  EXPECT_GE(flood.out.size(), 2u * 1048576u);
  // The flood is made of whole 80-byte lines and stops at the first one that reaches the size. 2
  // MiB is 2097152 bytes, so 26215 lines make 2097200 bytes, less than one line over.
  EXPECT_LT(flood.out.size(), 2u * 1048576u + 80u);
  EXPECT_EQ(flood.out.size() % 80, 0u);
  size_t at = 0;
  bool shaped = true;
  // Byte 79 of each 80-byte block must be the line end; the loop stops at the first block that
  // breaks this.
  for (; at < flood.out.size() && shaped; at += 80) shaped = flood.out[at + 79] == '\n';
  EXPECT_TRUE(shaped);
  // The first line end sits at index 79, so the first line is not split into shorter ones.
  EXPECT_EQ(flood.out.find('\n'), 79u);
}

// Runs that share a log file append to it, one line per run in the order they were started.
TEST_F(SimTest, ArgsLogKeepsEachRunsWordsOnOneLine) {
  const std::string log = dir_ + "/args.log";
  const std::string spaced = write_file("fw with blanks.bin", {7});
  run({"QN40", "rf", "0x0000", "-s", "16", "-u", "-b", "1", "-d", "5", "-p"}, {{"ZON_SIM_ARGS_LOG", log}});
  run({"QN40", "wc", "0x40000", "-i", spaced}, {{"ZON_SIM_ARGS_LOG", log}});
  run({"nochip"}, {{"ZON_SIM_ARGS_LOG", log}});  // logged even when the words are wrong
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Words are separated by tabs, so the file name with blanks still reads as a single word.
  EXPECT_EQ(split_lines(text), (std::vector<std::string>{
                                   "QN40\trf\t0x0000\t-s\t16\t-u\t-b\t1\t-d\t5\t-p",
                                   "QN40\twc\t0x40000\t-i\t" + spaced,
                                   "nochip",
                               }));
}

// Per-device knobs: each device of several gets its own pace, failure or
// hang, and the plain knob still covers the others.
TEST_F(SimTest, PerDeviceKnobsActOnlyOnTheirDevice) {
  const Words image = {"RM7", "wf", "0", "-i", kExamples + "/demo_fw.bin", "-f"};
  // Device 5 overrides the plain exit knob; device 6 fails and keeps it.
  const Env knobs = {{"ZON_SIM_FAIL_AT_1_6", "30"}, {"ZON_SIM_EXIT", "4"}, {"ZON_SIM_EXIT_1_5", "0"}};
  const Outcome healthy = run(with(image, kDev5), knobs);
  EXPECT_EQ(healthy.status, 0) << healthy.out;
  EXPECT_TRUE(has_line_starting(healthy.out, "download ok"));
  const Outcome failing = run(with(image, {"-b", "1", "-d", "6", "-p"}), knobs);
  // The simulated failure alone would give status 1; the plain ZON_SIM_EXIT turns it into 4
  // because device 6 has no exit knob of its own.
  EXPECT_EQ(failing.status, 4);
  EXPECT_TRUE(has_line_starting(failing.out, "[ERROR] simulated failure at 30%")) << failing.out;

  Env env = env_;
  env["ZON_SIM_HANG_1_6"] = "1";
  sim_test::SimChild hung(with(image, {"-b", "1", "-d", "6", "-p"}), env);
  std::string line;
  ASSERT_TRUE(hung.read_line(line, 5000));
  EXPECT_EQ(line, "waiting for the device ...");
  // Device 5 runs to its end while the child for device 6 is still hanging, so one device does not
  // hold up another.
  EXPECT_EQ(run(with(image, kDev5), {{"ZON_SIM_HANG_1_6", "1"}}).status, 0);
  hung.kill_now();
  EXPECT_EQ(hung.finish().signal_number, SIGKILL);

  const Outcome bad = run(with(image, kDev5), {{"ZON_SIM_SLOW_MS_1_5", "fast"}});
  EXPECT_EQ(bad.status, 2);
  // The message names the knob with its suffix, so a user can tell which of several settings is
  // wrong.
  EXPECT_TRUE(has_line_starting(bad.out, "[ERROR] bad value 'fast' for ZON_SIM_SLOW_MS_1_5"));
}

// The run log brackets each run with start and end marks, so a test can
// tell from their order whether two runs overlapped.
TEST_F(SimTest, RunLogMarksStartAndEndOfEachRun) {
  const std::string log = dir_ + "/runs.log";
  const Env env = {{"ZON_SIM_RUN_LOG", log}};
  run({"QN40", "ac", "-b", "1", "-d", "5"}, env);
  run({"QN40", "wf", "0", "-s", "16", "-e", "-b", "1", "-d", "5"}, env);  // locked: status 1
  // The end mark has to be written before the signal is raised, since SIGTERM leaves the process
  // no later chance.
  run({"QN40", "rst"}, {{"ZON_SIM_RUN_LOG", log}, {"ZON_SIM_SIGNAL", std::to_string(SIGTERM)}});
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::string> lines = split_lines(text);
  // Three runs with two marks each give six lines. This is fatal because the loop uses the same
  // index for `expected`.
  ASSERT_EQ(lines.size(), 6u) << text;
  // The groups are the kind of mark, the process number and the rest of the line, which may itself
  // contain tabs.
  static const std::regex mark("^(start|end)\t([0-9]+)\t(.*)$");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"start", "QN40\tac\t-b\t1\t-d\t5"},
      {"end", "exit\t0"},
      {"start", "QN40\twf\t0\t-s\t16\t-e\t-b\t1\t-d\t5"},
      {"end", "exit\t1"},
      {"start", "QN40\trst"},
      {"end", "signal\t" + std::to_string(SIGTERM)},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, mark)) << lines[i];
    EXPECT_EQ(match[1].str(), expected[i].first);
    EXPECT_EQ(match[3].str(), expected[i].second);
    // The runs follow one another, so odd entries are end marks and the entry before each is its
    // start. Both must carry the same process number.
    if (i % 2 == 1) {
      std::smatch start;
      std::regex_match(lines[i - 1], start, mark);
      EXPECT_EQ(match[2].str(), start[2].str()) << "start and end of one run name one process";
    }
  }
}

// A knob that cannot be read ends the run with status 2, so a mistyped setting is not mistaken for
// an operation that failed with status 1.
TEST_F(SimTest, MalformedKnobIsRefused) {
  const Outcome outcome = run({"QN40", "ac"}, {{"ZON_SIM_FAIL_AT", "abc"}});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(has_line_starting(outcome.out, "[ERROR] bad value 'abc' for ZON_SIM_FAIL_AT"));
}

}  // namespace
