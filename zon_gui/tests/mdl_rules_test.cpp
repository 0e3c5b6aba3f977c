// The rules of the multi-device download without a window: start and end
// addresses, overlap marks, chip codes, the download words, reading a
// child's output and end, the scheduling rule, the texts, the running
// download count with the device lock, and the device choice on a device
// list.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "multi_download/auto_station.h"
#include "multi_download/device_choice.h"
#include "multi_download/station_plan.h"
#include "multi_download/download_rules.h"
#include "multi_download/item_table_rules.h"

namespace {

// --- item table ---

TEST(MdlItemTable, StartAddressReadsLikeStrtolBase16In32Bits) {
  struct Case {
    const char *typed;
    uint32_t value;
    const char *shown;
  };
  // Reading stops at the first character that is no hex digit, so "1000zz" gives 0x1000 and "xyz"
  // gives 0. A minus sign wraps within 32 bits, and a number too long for them ends as 0xffffffff.
  // Zero is shown without the 0x prefix.
  for (const Case &c : std::vector<Case>{{"1000", 0x1000, "0x1000"},
                                         {"0x1000", 0x1000, "0x1000"},
                                         {"1000zz", 0x1000, "0x1000"},
                                         {"  ABC", 0xabc, "0xabc"},
                                         {"0", 0, "0"},
                                         {"xyz", 0, "0"},
                                         {"", 0, "0"},
                                         {"-1", 0xffffffff, "0xffffffff"},
                                         {"80000000", 0x80000000, "0x80000000"},
                                         {"fffffffffffffffffff", 0xffffffff, "0xffffffff"}}) {
    EXPECT_EQ(parse_start_address(c.typed), c.value) << c.typed;
    EXPECT_EQ(format_start_address(parse_start_address(c.typed)), c.shown) << c.typed;
  }
  // A null pointer counts as an empty entry.
  EXPECT_EQ(parse_start_address(nullptr), 0u);
}

TEST(MdlItemTable, EndAddressIsTheFirstByteAfterTheFileWithoutWrapping) {
  struct Case {
    uint32_t start;
    uint64_t size;
    const char *end;
  };
  // The sum needs 64 bits: 0xfffff000 + 0x2000 is 0x100001000, where 32 bits would leave 0x1000.
  // The end is exclusive, so an empty file ends where it starts, and 0x1000 + 6144 (0x1800) gives
  // 0x2800.
  for (const Case &c : std::vector<Case>{{0, 4096, "0x1000"},
                                         {0, 0, "0"},
                                         {0x1000, 6144, "0x2800"},
                                         {0x80000000, 0x1000, "0x80001000"},
                                         {0xc0000000, 0x3fffffff, "0xffffffff"},
                                         {0xfffff000, 0x2000, "0x100001000"}}) {
    EXPECT_EQ(format_end_address(c.start, c.size), c.end) << c.start << "+" << c.size;
  }
}

// The leading true says that the row has a usable range. With false the numbers after it are
// ignored, as the case of the unmarked rows below shows.
ItemRange range(uint32_t start, uint64_t size) { return {true, start, size}; }
const ItemRange kNoRange{};
// The first flag marks the start address of a row, the second its end address.
const OverlapMark kBlack{false, false};
const OverlapMark kStartRed{true, false};
const OverlapMark kEndRed{false, true};
const OverlapMark kBothRed{true, true};

TEST(MdlItemTable, OverlapMarksFollowEveryPairOfRows) {
  struct Case {
    const char *name;
    std::vector<ItemRange> rows;
    // One mark for each row, in the order of the rows. Rows without a range keep their place and
    // get an unmarked entry.
    std::vector<OverlapMark> marks;
  };
  // In a partial overlap the lower row gets its end marked and the upper one its start: 0 to
  // 0x1000 runs into 0x800 to 0x1800. When one range holds the other, or both are equal, both
  // addresses of both rows are marked. Ends are exclusive and compared in 64 bits, and the order
  // of the rows does not matter.
  const std::vector<Case> cases = {
      {"rows that only touch do not overlap", {range(0, 0x1000), range(0x1000, 0x1000)},
       {kBlack, kBlack}},
      {"the end of one runs into the start of the next", {range(0, 0x1000), range(0x800, 0x1000)},
       {kEndRed, kStartRed}},
      {"a row inside another", {range(0, 0x3000), range(0x1000, 0x100)}, {kBothRed, kBothRed}},
      {"the same range twice", {range(0x2000, 16), range(0x2000, 16)}, {kBothRed, kBothRed}},
      {"a third row apart leaves the overlapping pair marked",
       {range(0, 0x1000), range(0x800, 0x1000), range(0x10000, 0x10)},
       {kEndRed, kStartRed, kBlack}},
      {"the last row overlaps the first",
       {range(0x800, 0x1000), range(0x10000, 0x10), range(0, 0x1000)},
       {kStartRed, kBlack, kEndRed}},
      {"rows without a start or a file, and empty files, are never marked",
       {range(0, 0x1000), kNoRange, range(0x10, 0), ItemRange{false, 0x10, 0x10}},
       {kBlack, kBlack, kBlack, kBlack}},
      {"addresses at and above 0x80000000", {range(0x80000000, 0x2000), range(0x80001000, 0x10)},
       {kBothRed, kBothRed}},
      {"a range past 4 GiB does not wrap onto low addresses",
       {range(0xfffff000, 0x2000), range(0, 0x1000)}, {kBlack, kBlack}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(mark_overlaps(c.rows), c.marks) << c.name;
  }
}

// --- chip codes and words ---

TEST(MdlDownloadRules, ChipCodesOfTheDownloadTestAndTheDialog) {
  // The check takes codes, not the names shown in the dialog: KV66 passes while RM6, the name
  // shown for it, is refused. A known prefix is not enough either, as SK09 and RM show.
  for (const char *accepted : {"RM7", "RM7_LV", "SK01", "SK07", "SK08", "KV66"}) {
    EXPECT_TRUE(download_chip_accepted(accepted)) << accepted;
  }
  for (const char *refused : {"RM6", "QN40", "SK09", "RM", "", "null"}) {
    EXPECT_FALSE(download_chip_accepted(refused)) << refused;
  }
  EXPECT_FALSE(download_chip_accepted(nullptr));

  struct Case {
    const char *choice;
    const char *code;  // nullptr: not accepted
  };
  // The dialog's choice is reduced to a code: SK07_i loses its suffix, RM7_LV becomes RM7 and RM6
  // becomes KV66. Here RM7_LV is changed, although the check above accepts it as it stands.
  for (const Case &c : std::vector<Case>{{"SK07_i", "SK07"}, {"SK08_e", "SK08"}, {"SK01", "SK01"},
                                         {"RM6", "KV66"}, {"KV66", "KV66"}, {"RM7", "RM7"},
                                         {"RM7_LV", "RM7"}, {"QN40", nullptr}, {"RM9", nullptr},
                                         {"SK0", nullptr}, {"", nullptr}, {nullptr, nullptr}}) {
    // The buffer starts with old text to show that a refused choice empties it, so a caller cannot
    // go on with the code of an earlier choice.
    char code[DL_CHIP_CODE_CAP] = "old";
    EXPECT_EQ(download_chip_code(c.choice, code), c.code != nullptr) << (c.choice ? c.choice : "null");
    EXPECT_STREQ(code, c.code ? c.code : "") << (c.choice ? c.choice : "null");
  }
  EXPECT_STREQ(download_chip_shown("KV66"), "RM6");
  EXPECT_STREQ(download_chip_shown("RM7"), "RM7");
}

TEST(MdlDownloadRules, DownloadWordsKeepEachArgumentWhole) {
  // The words form a null-terminated array, one argument per entry, so the blank in the image path
  // needs no quoting. The caller owns the array and frees it with g_strfreev, here after copying
  // the words.
  char **words = download_command_words("/opt/zon/zon", "RM7", "0x1000", "/tmp/my image.bin", 1, 7);
  std::vector<std::string> got;
  for (char **w = words; *w; ++w) got.emplace_back(*w);
  g_strfreev(words);
  EXPECT_EQ(got, (std::vector<std::string>{"/opt/zon/zon", "RM7", "wf", "0x1000", "-i",
                                           "/tmp/my image.bin", "-b", "1", "-d", "7", "-p"}));

  // "unlock first" puts the unlock flag where Auto unlock puts it: after
  // the image, before the device.
  words = download_command_words("zon", "RM7", "0", "fw.bin", 2, 9, true);
  // The vector still holds the eleven words of the first command and must be emptied before it is
  // filled again.
  got.clear();
  for (char **w = words; *w; ++w) got.emplace_back(*w);
  g_strfreev(words);
  EXPECT_EQ(got, (std::vector<std::string>{"zon", "RM7", "wf", "0", "-i", "fw.bin", "-f", "-b",
                                           "2", "-d", "9", "-p"}));
}

// --- a child's output and end ---

TEST(MdlDownloadRules, PercentageIsReadFromTheSecondToFourthCharacter) {
  struct Case {
    const char *line;
    int percent;
  };
  // The first character is not looked at: "x45 any line" gives 45 as well. A short line is read as
  // far as it goes, and a value above 100 gives 0, so 0 may mean either no progress or no number.
  for (const Case &c : std::vector<Case>{{"[ 45%]", 45}, {"[  5%]", 5}, {"[100%]", 100},
                                         {"[  1%] more", 1}, {"x45 any line", 45}, {"[ 4", 4},
                                         {"[  0%]", 0}, {"[101%]", 0}, {"[ERROR] failed", 0},
                                         {"[ ab%]", 0}, {"[", 0}, {"", 0}}) {
    EXPECT_EQ(download_percent(c.line), c.percent) << c.line;
  }
  EXPECT_EQ(download_percent(nullptr), 0);
}

RunEnd end_of(RunEndKind kind, int status = 0) {
  RunEnd end = run_end_of(kind);
  // The one number serves both kinds of end: it is stored as the exit status, and for a signal it
  // is stored as the signal too.
  end.exit_status = status;
  if (kind == RunEndKind::kSignaled) end.signal = status;
  return end;
}

TEST(MdlDownloadRules, SignalNonZeroStatusAndErrorLineAllCountAsError) {
  struct Case {
    const char *name;
    RunEnd end;
    bool error_line;
    JobOutcome outcome;
  };
  // Success takes both a zero exit status and no error line, since a tool may print [ERROR] and
  // still exit with 0. Cancelled and never started keep outcomes of their own, so the results can
  // tell them from a real failure.
  for (const Case &c : std::vector<Case>{
           {"clean exit", end_of(RunEndKind::kExited, 0), false, JobOutcome::kSuccess},
           {"status 1", end_of(RunEndKind::kExited, 1), false, JobOutcome::kError},
           {"status 0 with an [ERROR] line", end_of(RunEndKind::kExited, 0), true,
            JobOutcome::kError},
           {"killed by a signal of its own", end_of(RunEndKind::kSignaled, SIGKILL), false,
            JobOutcome::kError},
           {"silent past the limit", end_of(RunEndKind::kSilent), false, JobOutcome::kError},
           {"cancelled", end_of(RunEndKind::kCancelled), false, JobOutcome::kCancelled},
           {"never started", end_of(RunEndKind::kNotStarted), false, JobOutcome::kNotStarted}}) {
    EXPECT_EQ(job_outcome(c.end, c.error_line), c.outcome) << c.name;
  }
  // The mark may follow leading blanks, but it needs its brackets and capitals: the plain word
  // "error" in a line does not make a job fail.
  EXPECT_TRUE(is_error_line("[ERROR] flash locked"));
  EXPECT_TRUE(is_error_line("  [ERROR] x"));
  EXPECT_FALSE(is_error_line("error"));
  EXPECT_FALSE(is_error_line("[ 45%]"));
}

// --- scheduling ---

TEST(MdlDownloadRules, OneChildPerDeviceRowsInOrderDevicesInParallel) {
  const JobState W = JobState::kWaiting, R = JobState::kRunning, F = JobState::kFinished;
  struct Case {
    const char *name;
    // Each job is given as bus, device address and state. The numbers expected in start are
    // positions in this list.
    std::vector<JobView> jobs;
    std::vector<size_t> start;
  };
  // In the fresh batch, positions 0, 2 and 4 are the first rows of 1:5, 1:6 and 2:5, while 1 and 3
  // wait behind them. A running job blocks the later rows of its own device only, and a finished
  // one blocks nothing.
  const std::vector<Case> cases = {
      {"a fresh batch starts the first row of every device",
       {{1, 5, W}, {1, 5, W}, {1, 6, W}, {1, 6, W}, {2, 5, W}}, {0, 2, 4}},
      {"a running device waits; others go on", {{1, 5, R}, {1, 5, W}, {1, 6, W}}, {2}},
      {"a device whose last job ended takes its next row", {{1, 5, F}, {1, 5, W}, {1, 5, W}}, {1}},
      {"bus and address together name a device", {{1, 5, R}, {2, 5, W}, {1, 6, W}}, {1, 2}},
      {"nothing waits", {{1, 5, R}, {1, 6, F}}, {}},
      {"no jobs", {}, {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(jobs_to_start(c.jobs), c.start) << c.name;
  }
}

// --- texts ---

JobResult result(int dev_no, const char *chip, int item_no, JobOutcome outcome) {
  JobResult r;
  r.dev_no = dev_no;
  r.name = "Dev" + std::to_string(dev_no);
  // The copy is cut to the size of the array and always ends with a zero byte. The reason is left
  // unset, so a plain error gets no words in brackets.
  snprintf(r.chip, sizeof r.chip, "%s", chip);
  r.item_no = item_no;
  r.outcome = outcome;
  return r;
}

TEST(MdlDownloadRules, ResultLinesSayWhatBecameOfEachJob) {
  // Every line brings its own line end, which lets the lines be strung together as they are. An
  // outcome other than plain success or error adds its cause in brackets.
  EXPECT_EQ(result_line(result(1, "RM7", 1, JobOutcome::kSuccess)), "Dev1-RM7-dl_item1:Success\n");
  EXPECT_EQ(result_line(result(2, "SK07", 3, JobOutcome::kError)), "Dev2-SK07-dl_item3:Error\n");
  EXPECT_EQ(result_line(result(3, "RM7", 2, JobOutcome::kCancelled)),
            "Dev3-RM7-dl_item2:Error (cancelled)\n");
  EXPECT_EQ(result_line(result(1, "KV66", 1, JobOutcome::kNotStarted)),
            "Dev1-KV66-dl_item1:Error (tool did not start)\n");
  EXPECT_EQ(result_line(result(4, "RM7", 1, JobOutcome::kDeviceGone)),
            "Dev4-RM7-dl_item1:Error (device gone)\n");
}

TEST(MdlDownloadRules, ResultsTextIsOrderedByDeviceThenRowAndHasNoCap) {
  // In the order the jobs ended: devices in parallel.
  std::vector<JobResult> ended = {
      result(2, "RM7", 1, JobOutcome::kSuccess), result(10, "RM7", 1, JobOutcome::kError),
      result(1, "RM7", 2, JobOutcome::kSuccess), result(2, "RM7", 1, JobOutcome::kDeviceGone),
      result(1, "RM7", 1, JobOutcome::kSuccess)};
  // Devices are ordered by number and not by text, so Dev10 comes after Dev2. The two results for
  // row 1 of Dev2 compare equal and keep the order in which they ended.
  EXPECT_EQ(results_text(ended),
            "Dev1-RM7-dl_item1:Success\n"
            "Dev1-RM7-dl_item2:Success\n"
            "Dev2-RM7-dl_item1:Success\n"
            "Dev2-RM7-dl_item1:Error (device gone)\n"
            "Dev10-RM7-dl_item1:Error\n");
  // Whatever is not a success counts as an error, the vanished device included: 3 + 2 = 5. The
  // noun follows the count, as the next check shows.
  EXPECT_EQ(results_summary(ended), "5 downloads ended: 3 Success, 2 Error");
  EXPECT_EQ(results_summary({result(1, "RM7", 1, JobOutcome::kSuccess)}),
            "1 download ended: 1 Success, 0 Error");
  EXPECT_EQ(results_summary({}), "No downloads ran.");
  EXPECT_EQ(results_text({}), "");

  // The 400 lines come to 10692 characters, far past 2048, so a text cut at a fixed size of that
  // order would lose the last item looked for below.
  std::vector<JobResult> many;
  for (int item = 1; item <= 400; ++item) many.push_back(result(16, "RM7", item, JobOutcome::kError));
  std::string text = results_text(many);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 400);
  EXPECT_GT(text.size(), 2048u);
  EXPECT_NE(text.find("Dev16-RM7-dl_item400:Error\n"), std::string::npos);
}

TEST(MdlDownloadRules, BarTextsFromStartToDeviceDone) {
  // One bar is carried through all the phases and keeps what earlier steps set, so the order of
  // the checks matters.
  DeviceBar bar;
  bar.name = "Dev1";
  bar.item_no = 2;
  bar.phase = BarPhase::kWaiting;
  bar.waiting_for = "multi-device download 2";
  EXPECT_EQ(bar_text(bar), "Dev1 Item2 Waiting (EVK in use by multi-device download 2)");
  EXPECT_EQ(bar_fraction(bar), 0.0);
  bar.phase = BarPhase::kRunning;
  EXPECT_EQ(bar_text(bar), "Dev1 Item2 Downloading...");
  EXPECT_EQ(bar_fraction(bar), 0.0);
  // Only a percentage above 0 is written in brackets. At 0 the text ends in dots, as in the check
  // before.
  bar.percent = 45;
  EXPECT_EQ(bar_text(bar), "Dev1 Item2 Downloading [45%]");
  EXPECT_DOUBLE_EQ(bar_fraction(bar), 0.45);
  // The outcome has not been set yet, and a new bar starts with success as its last one.
  bar.phase = BarPhase::kItemEnded;
  EXPECT_EQ(bar_text(bar), "Dev1 Item2 Success");
  bar.last = JobOutcome::kError;
  EXPECT_EQ(bar_text(bar), "Dev1 Item2 Error");
  EXPECT_EQ(device_bar_look(bar), BarLook::kRunning) << "more items are to come";
  bar.last = JobOutcome::kCancelled;
  EXPECT_EQ(bar_text(bar), "Dev1 Item2 Cancelled");
  // From here on the text leaves out the item and follows the counts, not the last outcome: last
  // is still cancelled, yet one failure without a cancel reads as an error.
  bar.phase = BarPhase::kDeviceDone;
  bar.failures = 1;
  EXPECT_EQ(bar_text(bar), "Dev1 Error");
  EXPECT_DOUBLE_EQ(bar_fraction(bar), 1.0) << "a failure fills the bar in its colour";
  EXPECT_EQ(device_bar_look(bar), BarLook::kFailed);
  // Cancels are counted among the failures. One failure and one cancel means that all of them were
  // cancels, while two failures and one cancel leave one real failure, and that decides the text
  // and the colour.
  bar.cancels = 1;
  EXPECT_EQ(bar_text(bar), "Dev1 Cancelled");
  EXPECT_EQ(device_bar_look(bar), BarLook::kCancelled);
  bar.failures = 2;
  EXPECT_EQ(bar_text(bar), "Dev1 Error") << "one real failure among cancels is a failure";
  EXPECT_EQ(device_bar_look(bar), BarLook::kFailed);
  // With both counts at 0 the device succeeded, although the last outcome still says cancelled.
  bar.failures = 0;
  bar.cancels = 0;
  EXPECT_EQ(bar_text(bar), "Dev1 Success");
  EXPECT_EQ(bar_fraction(bar), 1.0);
  EXPECT_EQ(device_bar_look(bar), BarLook::kSucceeded);
}

TEST(MdlDownloadRules, AFailureSaysWhyInItsLineAndUnderItsBar) {
  RunEnd status = run_end_of(RunEndKind::kExited);
  status.exit_status = 1;
  // The words of the tool come first. The mark, a colon after it and the blanks and carriage
  // return around the words are taken off; if nothing is left, the way the child ended gives the
  // reason.
  EXPECT_EQ(failure_reason("[ERROR] flash locked", status), "flash locked");
  EXPECT_EQ(failure_reason("  [ERROR]:  flash locked \r", status), "flash locked");
  EXPECT_EQ(failure_reason("[ERROR]", status), "exit status 1") << "an empty mark says nothing";
  EXPECT_EQ(failure_reason("", status), "exit status 1");
  EXPECT_EQ(failure_reason("", run_end_of(RunEndKind::kCancelled)), "cancelled");

  JobResult failed = result(2, "RM7", 1, JobOutcome::kError);
  failed.reason = "flash locked";
  EXPECT_EQ(result_line(failed), "Dev2-RM7-dl_item1:Error (flash locked)\n");
  JobResult cancelled = result(2, "RM7", 2, JobOutcome::kCancelled);
  cancelled.reason = "cancelled";
  EXPECT_EQ(result_line(cancelled), "Dev2-RM7-dl_item2:Error (cancelled)\n")
      << "the jobs that never ran to the end keep their own words";

  DeviceBar bar;
  EXPECT_EQ(device_bar_reason(bar), "");
  // The item number and its failure text belong together and are set as a pair. A bar without a
  // failed item has an empty reason, as checked just above.
  bar.last_failed_item = 1;
  bar.last_failure = result_word(JobOutcome::kError, "flash locked");
  EXPECT_EQ(device_bar_reason(bar), "Item1: Error (flash locked)");
}

// --- a line station's jobs ---

TEST(MdlStationPlan, ARecipeGivesEachBoardItsImagesThenItsSerialNumber) {
  Recipe recipe;
  recipe.chip = "RM7";
  recipe.images = {{0, "/img/a.bin", 10, ""}, {0x8000, "/img/b bin", 20, ""}};
  recipe.has_serial = true;
  recipe.serial.address = 0x3f000;
  DownloadDevice device;
  device.bus = 1, device.device = 5, device.dev_no = 2, device.name = "Dev2";
  // The device's chip differs from the recipe's on purpose, so the loop below can show that the
  // jobs take the device's.
  snprintf(device.chip, sizeof device.chip, "KV66");
  FileStamp stamp;
  stamp.size = 10;
  const std::string sha_a(64, 'a'), sha_b(64, 'b');
  // Stamps and digests run parallel to the images, entry by entry. Two images and a serial number
  // make three jobs.
  std::vector<DlRequest> jobs = station_requests(recipe, device, true, {stamp, stamp}, {sha_a, sha_b});
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].sha256, sha_a);
  EXPECT_EQ(jobs[1].sha256, sha_b) << "each image its own digest";
  EXPECT_EQ(jobs[2].sha256, "") << "the serial number has no image";
  EXPECT_EQ(jobs[0].addr, "0");
  EXPECT_EQ(jobs[1].addr, "0x8000") << "written as the table writes it: the tool reads hex";
  EXPECT_EQ(jobs[1].file, "/img/b bin");
  EXPECT_EQ(jobs[1].item_no, 2);
  EXPECT_TRUE(jobs[0].unlock_first && jobs[0].has_stamp);
  EXPECT_EQ(jobs[2].kind, JobKind::kSerial);
  // The serial number is numbered on after the images: two images, so it is item 3.
  EXPECT_EQ(jobs[2].item_no, 3);
  EXPECT_EQ(jobs[2].serial.address, 0x3f000u);
  for (const DlRequest &job : jobs) {
    EXPECT_STREQ(job.chip, "KV66");
    EXPECT_EQ(job.name, "Dev2");
  }
  recipe.has_serial = false;
  // Without stamps and digests the jobs are still made, but they carry has_stamp false and an
  // empty digest.
  EXPECT_EQ(station_requests(recipe, device, false, {}).size(), 2u);
  EXPECT_FALSE(station_requests(recipe, device, false, {})[0].has_stamp);
  EXPECT_EQ(station_requests(recipe, device, false, {})[0].sha256, "");

  // The device's own code is used only if the device is configured and the download accepts the
  // code. In both other cases the recipe's chip takes its place.
  EXPECT_EQ(station_chip("SK07", true, "RM7"), "SK07");
  EXPECT_EQ(station_chip("QN40", true, "RM7"), "RM7") << "a code the download refuses";
  EXPECT_EQ(station_chip("SK07", false, "RM7"), "RM7") << "not configured for a window";
}

// --- the automatic mode ---

PluggedEvk evk(uint32_t device, uint64_t plug_no) { return {1, device, plug_no, "Dev", 1}; }

std::vector<uint64_t> plug_nos(const std::vector<PluggedEvk> &evks) {
  // Only the plug-in numbers are compared, because the same address can come back with a new
  // plug-in behind it.
  std::vector<uint64_t> out;
  for (const PluggedEvk &e : evks) out.push_back(e.plug_no);
  return out;
}

TEST(MdlAutoStation, EachPlugInIsBurnedOnceAndAPlugInAgainIsBurnedAgain) {
  AutoStation station;
  struct Step {
    const char *what;
    // The complete list of what is plugged in at that step, not just the change. An EVK missing
    // from it counts as unplugged.
    std::vector<PluggedEvk> listed;
    std::vector<uint64_t> burn;
  };
  // The plug-in number decides, not the address: device 5 is burned as number 1 and, once plugged
  // in again, as number 3. All steps run on one station, so each result depends on the lists
  // before it.
  const std::vector<Step> steps = {
      {"the first EVK", {evk(5, 1)}, {1}},
      {"the same plug-in, seen again", {evk(5, 1)}, {}},
      {"a second one beside it", {evk(5, 1), evk(6, 2)}, {2}},
      {"the first unplugged", {evk(6, 2)}, {}},
      {"plugged in again at the same address: a new plug-in", {evk(6, 2), evk(5, 3)}, {3}},
      {"nothing new", {evk(6, 2), evk(5, 3)}, {}},
  };
  for (const Step &step : steps) {
    // arrivals also records what it returns, so it must be called once per step: a second call
    // with the same list would give nothing.
    EXPECT_EQ(plug_nos(station.arrivals(step.listed)), step.burn) << step.what;
  }
  // Numbers 1, 2 and 3 were burned. Unplugging one does not lower the count.
  EXPECT_EQ(station.burned(), 3);
}

TEST(MdlAutoStation, CountersFollowTheEndsEvenOfAnEvkUnpluggedWhileItBurned) {
  AutoStation station;
  station.arrivals({evk(5, 1), evk(6, 2)});
  station.arrivals({evk(6, 2)});  // 1 pulled out mid-burn
  // Number 1 is no longer listed, but its end must still be counted, or a board pulled out during
  // the burn would vanish from the totals.
  station.finished(1, false, "Error (device gone)");
  station.finished(2, true, "Success");
  station.finished(2, false, "ends once");  // a second end changes nothing
  EXPECT_EQ(station.passed(), 1);
  EXPECT_EQ(station.failed(), 1);
  // Only what is plugged in now is shown, so number 1 is gone from here while its failure stays in
  // the counter.
  std::vector<StationEvk> shown = station.evks();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].evk.plug_no, 2u);
  EXPECT_EQ(shown[0].last, "Success");
  // A skipped plug-in is not burned, nor tried again until plugged anew.
  EXPECT_EQ(plug_nos(station.arrivals({evk(6, 2), evk(7, 4)})), std::vector<uint64_t>{4});
  // Number 4 was handed out by arrivals just before, yet skipping keeps it out of the burned
  // count, which stays at 2 for the numbers 1 and 2. It is still remembered, so the next list does
  // not offer it again.
  station.skipped(evk(7, 4), "EVK in use by the main window");
  EXPECT_EQ(station.burned(), 2);
  EXPECT_TRUE(station.arrivals({evk(6, 2), evk(7, 4)}).empty());
  EXPECT_EQ(station.evks()[1].last, "EVK in use by the main window");
}

// --- the device choice on a device list ---

class MdlDeviceChoice : public ::testing::Test {
 protected:
  // Three EVKs on bus 1 at the addresses 5, 6 and 7. Their place in the list gives the numbers
  // Dev1 to Dev3 that the tests expect.
  void SetUp() override {
    list = evklink_init();
    for (uint32_t address : {5u, 6u, 7u}) {
      evk_node_fill_scanned(link_add_tail(list), 1, address, 0x2E51, 0x4A61, "Vantor EVK");
    }
  }
  // link_del removes the nodes marked stale, so all of them are marked first. The head of the list
  // remains after that and is freed by itself.
  void TearDown() override {
    link_mark_all(list, EVK_STATE_STALE);
    link_del(list);
    free(list);
  }
  // The tests use the result without a check, so the address must still be in the list. A node
  // removed by link_del can no longer be reached this way.
  EvkLink *node(uint32_t address) { return link_find(list, 1, address); }
  // Writes the fields straight into the node, as if the window had saved them, without the chip
  // check and the ownership rules of apply_device_choice.
  void tick(uint32_t address, int window, const char *chip = "RM7") {
    node(address)->mdl_checked = 1;
    node(address)->mdl_window = static_cast<uint32_t>(window);
    snprintf(node(address)->chip, sizeof node(address)->chip, "%s", chip);
  }
  EvkLink *list = nullptr;
};

TEST_F(MdlDeviceChoice, RowsShowLabelsChipsAndOtherWindowsInRed) {
  tick(6, 1);
  tick(7, 0, "KV66");
  // Seen from window 0, device 6 belongs to another window and device 7 to this one, while device
  // 5 is free.
  std::vector<ConfigRow> rows = config_rows(list, 0);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "Dev1(vid:2e51,pid:4a61)");
  EXPECT_EQ(rows[2].label, "Dev3(vid:2e51,pid:4a61)");
  EXPECT_EQ(rows[1].bus, 1u);
  EXPECT_EQ(rows[1].device, 6u);
  EXPECT_FALSE(rows[0].ticked);
  EXPECT_TRUE(rows[1].other_window);
  EXPECT_FALSE(rows[1].ticked) << "a device of another window is shown unticked";
  EXPECT_TRUE(rows[2].ticked);
  // The node holds the code KV66, and the row shows the dialog's name for it.
  EXPECT_EQ(rows[2].chip, "RM6");
}

TEST_F(MdlDeviceChoice, SavingTiesEachChoiceToItsDeviceWhateverTheOrder) {
  // The dialog was sorted: its rows come in reverse order.
  std::vector<DeviceChoice> choices = {
      {1, 7, true, "SK07_i"}, {1, 6, false, "RM7"}, {1, 5, true, "RM6"}};
  std::vector<ConfiguredDevice> configured;
  // Choices are matched by bus and address, so a sorted dialog cannot give a chip to the wrong
  // device. The configured devices come back in list order, and device 7 stays number 3 although
  // device 6 before it is unticked.
  ASSERT_EQ(apply_device_choice(list, 2, choices, &configured), ChoiceResult::kSaved);
  EXPECT_STREQ(node(5)->chip, "KV66");
  EXPECT_STREQ(node(7)->chip, "SK07");
  EXPECT_EQ(node(5)->mdl_checked, 1u);
  EXPECT_EQ(node(5)->mdl_window, 2u);
  EXPECT_EQ(node(6)->mdl_checked, 0u);
  EXPECT_EQ(node(6)->mdl_window, static_cast<uint32_t>(MDL_WINDOW_NONE)) << "never touched";
  ASSERT_EQ(configured.size(), 2u);
  EXPECT_EQ(configured[0].device, 5u);
  EXPECT_EQ(configured[0].dev_no, 1);
  EXPECT_EQ(configured[1].device, 7u);
  EXPECT_EQ(configured[1].dev_no, 3);
}

TEST_F(MdlDeviceChoice, EveryTickedChipIsCheckedBeforeAnythingIsWritten) {
  // The first device's chip is fine; the second's is not: nothing changes.
  std::vector<DeviceChoice> choices = {{1, 5, true, "RM7"}, {1, 6, true, "QN40"}};
  // The output list may be null when the caller does not need it.
  EXPECT_EQ(apply_device_choice(list, 0, choices, nullptr), ChoiceResult::kChipMissing);
  EXPECT_EQ(node(5)->mdl_checked, 0u);
  EXPECT_EQ(node(6)->mdl_checked, 0u);
  // This is the chip the node had after the scan; the refused QN40 was not written.
  EXPECT_STREQ(node(6)->chip, "RM7");
}

TEST_F(MdlDeviceChoice, UntickingAnOwnedDeviceKeepsItsWindowAndTakesItsChip) {
  tick(5, 0);
  // Only ticked choices have their chip checked, so QN40 on the unticked device 6 does not stop
  // the save. Device 5 is owned by the window and takes over the new chip, while device 6 is not
  // owned and stays without a window.
  std::vector<DeviceChoice> choices = {{1, 5, false, "SK02"}, {1, 6, false, "QN40"}};
  ASSERT_EQ(apply_device_choice(list, 0, choices, nullptr), ChoiceResult::kSaved);
  EXPECT_EQ(node(5)->mdl_checked, 0u);
  EXPECT_EQ(node(5)->mdl_window, 0u);
  EXPECT_STREQ(node(5)->chip, "SK02");
  EXPECT_EQ(node(6)->mdl_window, static_cast<uint32_t>(MDL_WINDOW_NONE));
}

TEST_F(MdlDeviceChoice, NothingTickedNothingOwnedSavesNothing) {
  std::vector<DeviceChoice> choices = {{1, 5, false, "RM7"}, {1, 6, false, "RM7"}};
  // Unlike in the test before, no device belongs to the window here, so unticked rows change
  // nothing and the result says so.
  EXPECT_EQ(apply_device_choice(list, 0, choices, nullptr), ChoiceResult::kNothingToSave);
}

TEST_F(MdlDeviceChoice, TickingADeviceOfAnotherWindowMovesIt) {
  tick(6, 1);
  std::vector<DeviceChoice> choices = {{1, 6, true, "RM7"}};
  ASSERT_EQ(apply_device_choice(list, 2, choices, nullptr), ChoiceResult::kSaved);
  EXPECT_EQ(node(6)->mdl_window, 2u);
  std::vector<ConfiguredDevice> window1;
  // Window 1 has no configured devices on record, so the lost device is not reported as gone
  // either.
  EXPECT_TRUE(download_devices(list, 1, &window1).devices.empty());
}

TEST_F(MdlDeviceChoice, AChoiceForAnUnpluggedDeviceIsPassedOver) {
  // Address 9 is not in the list. It must not stop the save, and the choice after it is still
  // written.
  std::vector<DeviceChoice> choices = {{1, 9, true, "RM7"}, {1, 5, true, "RM7"}};
  ASSERT_EQ(apply_device_choice(list, 0, choices, nullptr), ChoiceResult::kSaved);
  EXPECT_EQ(node(5)->mdl_checked, 1u);
}

TEST_F(MdlDeviceChoice, DownloadTakesTickedDevicesAndReportsGoneOnes) {
  std::vector<ConfiguredDevice> configured;
  // The list filled here remembers what the window chose and is later the only source for a device
  // that has left the device list.
  ASSERT_EQ(apply_device_choice(list, 0, {{1, 5, true, "RM7"}, {1, 6, true, "RM7"}, {1, 7, true, "SK03"}},
                                &configured),
            ChoiceResult::kSaved);
  snprintf(node(7)->chip, sizeof node(7)->chip, "RM6");  // left with a chip Download refuses
  // Device 5 is unplugged: device 6 becomes Dev1.
  node(5)->state = EVK_STATE_STALE;
  // Removes the node of device 5 and moves the others up, so the numbers given when the choice was
  // saved no longer hold.
  link_del(list);
  DownloadDevices chosen = download_devices(list, 0, &configured);
  EXPECT_TRUE(chosen.chip_missing);
  // Device 7 is left out because of its chip and only sets chip_missing. The devices still plugged
  // in come first, then those that are gone.
  ASSERT_EQ(chosen.devices.size(), 2u);
  EXPECT_EQ(chosen.devices[0].device, 6u);
  EXPECT_EQ(chosen.devices[0].dev_no, 1);
  EXPECT_EQ(chosen.devices[0].name, "Dev1");
  EXPECT_FALSE(chosen.devices[0].gone);
  EXPECT_EQ(chosen.devices[1].device, 5u);
  EXPECT_EQ(chosen.devices[1].name, "EVK 1:5")
      << "never Dev1, the number of the EVK that took its place";
  EXPECT_TRUE(chosen.devices[1].gone);
  // The node no longer exists, so the chip comes from the record made when the choice was saved.
  EXPECT_STREQ(chosen.devices[1].chip, "RM7");

  // A gone device the user had labelled keeps its label.
  std::vector<ConfiguredDevice> labelled = configured;
  for (ConfiguredDevice &device : labelled) {
    // The label goes into a copy, so the later call with the first list still sees an unlabelled
    // device.
    if (device.device == 5) device.label = "left bench";
  }
  EXPECT_EQ(download_devices(list, 0, &labelled).devices[1].name, "left bench");

  // Another window takes device 6: this window forgets it.
  tick(6, 1);
  // Device 6 is still in the device list but now belongs to window 1, so it is left out and not
  // reported as gone. Only the unplugged device 5 remains.
  chosen = download_devices(list, 0, &configured);
  ASSERT_EQ(chosen.devices.size(), 1u);
  EXPECT_TRUE(chosen.devices[0].gone);
}

TEST_F(MdlDeviceChoice, RequestsGoDeviceByDeviceAndRowByRow) {
  // Each flag says whether the value after it is there. A row needs both values, and a start that
  // is present but empty counts as missing.
  std::vector<ItemRow> rows = {
      {true, "0", true, "/a.bin"},
      {true, "0x1000", false, ""},  // no file
      {false, "", true, "/c.bin"},  // no start
      {true, "", true, "/d.bin"},   // empty start
      {true, "0x8000", true, "/e bin"},
  };
  DownloadDevice first, second;
  first.bus = 1, first.device = 5, first.dev_no = 1;
  snprintf(first.chip, sizeof first.chip, "RM7");
  // The second device is marked as gone. It still gets its requests, each carrying the mark, so
  // its rows are not silently dropped.
  second.bus = 1, second.device = 7, second.dev_no = 3, second.gone = true;
  snprintf(second.chip, sizeof second.chip, "SK02");
  std::vector<DlRequest> requests = download_requests(rows, {first, second});
  // Two of the five rows are usable and there are two devices, which makes four requests.
  ASSERT_EQ(requests.size(), 4u);
  struct Expect {
    uint32_t device;
    int item_no;
    const char *addr;
    const char *file;
  };
  // The item number is the row's place in the table and counts the skipped rows too, so the second
  // usable row is item 5 and not item 2.
  const Expect expect[] = {{5, 1, "0", "/a.bin"}, {5, 5, "0x8000", "/e bin"},
                           {7, 1, "0", "/a.bin"}, {7, 5, "0x8000", "/e bin"}};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].device, expect[i].device) << i;
    EXPECT_EQ(requests[i].item_no, expect[i].item_no) << i;
    EXPECT_EQ(requests[i].addr, expect[i].addr) << i;
    EXPECT_EQ(requests[i].file, expect[i].file) << i;
  }
  EXPECT_STREQ(requests[2].chip, "SK02");
  EXPECT_EQ(requests[2].dev_no, 3);
  EXPECT_TRUE(requests[3].device_gone);
  EXPECT_FALSE(requests[0].device_gone);
}

}  // namespace
