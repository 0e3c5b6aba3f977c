// zon-batch's parts without a device: the command line (one table), the
// lines and the results table it prints, the JSON report (its job fields
// against the history's own JSON export of the same records), writing it,
// and the exit status of an outcome.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "batch_options.h"
#include "batch_report.h"
#include "batch_run.h"
#include "batch_sim_support.h"
#include "batch_text.h"
#include "history_export.h"
#include "json_reader.h"

namespace {

// --- the command line ---

struct OptionCase {
  std::vector<std::string> args;  // after the program's name
  bool ok;
  BatchOptions want;  // when ok
  std::string error;  // when not
};

// Starts from default options and applies the case's changes, so a case names just what differs
// and the comparison also shows that the other options kept their defaults.
BatchOptions with(std::function<void(BatchOptions *)> set) {
  BatchOptions options;
  set(&options);
  return options;
}

// Order counts here: the devices must come out in the order the command line gave them. The sizes
// are compared first, so b[i] stays within range in the loop.
bool same_devices(const std::vector<BatchDevice> &a, const std::vector<BatchDevice> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].bus != b[i].bus || a[i].address != b[i].address) return false;
  }
  return true;
}

// A line that parses is checked option by option against the wanted set. A line that fails is
// checked by its error text alone, so these cases promise nothing about the options after a
// failure.
TEST(BatchOptions, EachCommandLineGivesItsOptionsOrOneLineSayingWhatIsWrong) {
  const std::vector<OptionCase> cases = {
      {{"line.ini"}, true, with([](BatchOptions *o) { o->recipe = "line.ini"; }), ""},
      {{"--device", "1:5", "--device=2:10", "line.ini"},
       true,
       with([](BatchOptions *o) {
         o->recipe = "line.ini";
         // Both spellings, "--device 1:5" and "--device=2:10", add to the same list, in the order
         // given.
         o->devices = {{1, 5}, {2, 10}};
       }),
       ""},
      {{"--report", "out.json", "--auto", "--unlock", "--tool", "/opt/zon", "--db",
        "postgresql://h/zon", "line.ini"},
       true,
       with([](BatchOptions *o) {
         o->recipe = "line.ini";
         o->report = "out.json";
         o->automatic = true;
         o->unlock = true;
         o->tool = "/opt/zon";
         o->db = "postgresql://h/zon";
       }),
       ""},
      // Options may follow the recipe, as getopt lets them.
      {{"line.ini", "--auto"},
       true,
       with([](BatchOptions *o) {
         o->recipe = "line.ini";
         o->automatic = true;
       }),
       ""},
      {{"--help"}, true, with([](BatchOptions *o) { o->help = true; }), ""},
      {{}, false, {}, "zon-batch: no recipe given"},
      {{"--auto"}, false, {}, "zon-batch: no recipe given"},
      {{"a.ini", "b.ini"}, false, {}, "zon-batch: one recipe only"},
      {{"--device", "1-5", "a.ini"},
       false,
       {},
       "zon-batch: --device wants BUS:ADDRESS in decimal, not '1-5'"},
      {{"--device", "1:", "a.ini"},
       false,
       {},
       "zon-batch: --device wants BUS:ADDRESS in decimal, not '1:'"},
      {{"--device", ":5", "a.ini"},
       false,
       {},
       "zon-batch: --device wants BUS:ADDRESS in decimal, not ':5'"},
      {{"--device", "1:5x", "a.ini"},
       false,
       {},
       "zon-batch: --device wants BUS:ADDRESS in decimal, not '1:5x'"},
      {{"--device", "1:-5", "a.ini"},
       false,
       {},
       "zon-batch: --device wants BUS:ADDRESS in decimal, not '1:-5'"},
      {{"--device", "1:99999999999", "a.ini"},
       false,
       {},
       "zon-batch: --device wants BUS:ADDRESS in decimal, not '1:99999999999'"},
      {{"--bogus", "a.ini"}, false, {}, "zon-batch: unknown or incomplete option '--bogus'"},
      {{"a.ini", "--report"}, false, {}, "zon-batch: unknown or incomplete option '--report'"},
  };
  for (const OptionCase &c : cases) {
    // argv[0] is the program's name, as main would get it; option parsing starts at the word after
    // it.
    std::vector<std::string> words = {"zon-batch"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words must be complete before this loop and
    // must not grow afterwards. The parser gets writable text, as from main.
    for (std::string &w : words) argv.push_back(&w[0]);
    // A null pointer ends argv as C requires of main's. It is not counted in argc, which is why
    // the call below passes words.size() and not argv.size().
    argv.push_back(nullptr);
    // Taken from the case and not from argv, because getopt may reorder argv while it parses.
    std::string where = testing::PrintToString(c.args);
    BatchOptions got;
    // A leftover value shows whether the parser starts from fresh options. The --help case names
    // no recipe and wants the default one, so it fails if this text survives.
    got.recipe = "left from before";
    std::string error;
    // Stops the whole test at the first wrong verdict, since comparing options after it would mean
    // nothing; error is printed in case a good line was refused.
    ASSERT_EQ(batch_parse_options(static_cast<int>(words.size()), argv.data(), &got, &error), c.ok)
        << where << ": " << error;
    if (!c.ok) {
      EXPECT_EQ(error, c.error) << where;
      continue;
    }
    EXPECT_EQ(got.recipe, c.want.recipe) << where;
    EXPECT_TRUE(same_devices(got.devices, c.want.devices)) << where;
    EXPECT_EQ(got.report, c.want.report) << where;
    EXPECT_EQ(got.tool, c.want.tool) << where;
    EXPECT_EQ(got.db, c.want.db) << where;
    EXPECT_EQ(got.automatic, c.want.automatic) << where;
    EXPECT_EQ(got.unlock, c.want.unlock) << where;
    EXPECT_EQ(got.help, c.want.help) << where;
  }
}

// --- the lines ---

DlRequest image_request(const char *name, uint32_t device, int item, const char *addr) {
  // The kind stays at its default, which the tests use for an image; a serial number job sets
  // kSerial on the request afterwards. The bus is 1 unless a test changes it.
  DlRequest r;
  r.name = name;
  r.bus = 1;
  r.device = device;
  r.item_no = item;
  r.file = "/srv/images/demo_fw.bin";
  r.addr = addr;
  snprintf(r.chip, sizeof r.chip, "RM7");
  return r;
}

// Copies what identifies the job from the request, so a line or table built from both speaks of
// one job. No serial number is set; a test that wants one fills in has_serial and serial_value
// itself.
JobResult result_of(const DlRequest &r, JobOutcome outcome, const std::string &reason = "") {
  JobResult result;
  result.name = r.name;
  // The number has to agree with the name: "Dev2" gives 2, and a name other than Dev1 and Dev2
  // gives 3.
  result.dev_no = r.name == "Dev1" ? 1 : r.name == "Dev2" ? 2 : 3;
  result.bus = r.bus;
  result.device = r.device;
  result.kind = r.kind;
  result.item_no = r.item_no;
  snprintf(result.chip, sizeof result.chip, "%s", r.chip);
  result.outcome = outcome;
  result.reason = reason;
  return result;
}

// The image's name is a separate argument, so the lines show demo_fw.bin and not the request's
// full path. A serial number job has neither file nor address in its line.
TEST(BatchText, EveryLineBeginsWithTheEvkAndSaysWhichJobAndHowFar) {
  DlRequest image = image_request("Dev2", 6, 2, "0x8000");
  DlRequest serial = image_request("Dev2", 6, 3, "");
  serial.kind = JobKind::kSerial;
  EXPECT_EQ(batch_progress_line(image, "demo_fw.bin", 45),
            "Dev2 1:6  image 2 demo_fw.bin at 0x8000: 45%");
  EXPECT_EQ(batch_end_line(image, "demo_fw.bin", result_of(image, JobOutcome::kSuccess)),
            "Dev2 1:6  image 2 demo_fw.bin at 0x8000: Success");
  EXPECT_EQ(batch_end_line(image, "demo_fw.bin",
                           result_of(image, JobOutcome::kError, "simulated failure at 50%")),
            "Dev2 1:6  image 2 demo_fw.bin at 0x8000: Error (simulated failure at 50%)");
  // A cancelled job reads as Error too; just the reason in brackets tells it from a failure.
  EXPECT_EQ(
      batch_end_line(image, "demo_fw.bin", result_of(image, JobOutcome::kCancelled, "cancelled")),
      "Dev2 1:6  image 2 demo_fw.bin at 0x8000: Error (cancelled)");
  JobResult written = result_of(serial, JobOutcome::kSuccess);
  // The flag decides whether the number is shown. The failed job further down leaves it unset, and
  // its line says "serial number" without one.
  written.has_serial = true;
  written.serial_value = 1002;
  EXPECT_EQ(batch_end_line(serial, "", written), "Dev2 1:6  serial number 1002: Success");
  EXPECT_EQ(batch_end_line(serial, "",
                           result_of(serial, JobOutcome::kError,
                                     "no burn history to take serial numbers from")),
            "Dev2 1:6  serial number: Error (no burn history to take serial numbers from)");
}

TEST(BatchText, LinesAboutAnEvkItselfBeginAsTheJobsLinesDo) {
  EXPECT_EQ(batch_evk_line("Dev3", 2, 17, "plugged in"), "Dev3 2:17  plugged in");
  DlRequest r = image_request("Dev3", 17, 1, "0");
  r.bus = 2;
  // "Dev3 2:17  " is 11 characters: 4 for the name, a space, 4 for the bus and address, and two
  // spaces. With an empty text the EVK line is exactly that prefix, so the two kinds of line
  // align.
  EXPECT_EQ(batch_progress_line(r, "fw.bin", 10).substr(0, 11), batch_evk_line("Dev3", 2, 17, ""));
}

// Columns are as wide as their longest cell plus two spaces. "1:16" makes the USB column one wider
// here than in the second table, where "1:5" is the longest, and "serial 1000" widens JOB in the
// same way.
TEST(BatchText, TheResultsTableListsEveryJobByEvkThenJobUnderOneHeader) {
  DlRequest a1 = image_request("Dev1", 5, 1, "0x0"), a2 = image_request("Dev1", 5, 2, "0x8000");
  DlRequest b1 = image_request("Dev2", 16, 1, "0x0");
  DlRequest bs = image_request("Dev2", 16, 2, "");
  bs.kind = JobKind::kSerial;
  JobResult serial = result_of(bs, JobOutcome::kSuccess);
  serial.has_serial = true;
  serial.serial_value = 1000;
  // In the order they ended, which is not the order of the table.
  std::vector<JobResult> ended = {result_of(b1, JobOutcome::kSuccess), serial,
                                  result_of(a2, JobOutcome::kError, "flash locked"),
                                  result_of(a1, JobOutcome::kSuccess)};
  EXPECT_EQ(batch_results_table(ended),
            "EVK   USB   CHIP  JOB          RESULT\n"
            "Dev1  1:5   RM7   image 1      Success\n"
            "Dev1  1:5   RM7   image 2      Error (flash locked)\n"
            "Dev2  1:16  RM7   image 1      Success\n"
            "Dev2  1:16  RM7   serial 1000  Success\n"
            "4 jobs on 2 EVKs: 3 Success, 1 Error\n");
  // One job and one EVK take the singular in the last line, and a device that went away counts as
  // an Error.
  EXPECT_EQ(batch_results_table({result_of(a1, JobOutcome::kDeviceGone, "device gone")}),
            "EVK   USB  CHIP  JOB      RESULT\n"
            "Dev1  1:5  RM7   image 1  Error (device gone)\n"
            "1 job on 1 EVK: 0 Success, 1 Error\n");
}

// --- the report ---

const EvkIdentity kEvk5{1, 5, 0x2E51, 0x4A61, "Vantor EVK", "A1B2"};
// Differs from kEvk5 in address and serial alone, so a report that mixed up the two EVKs would
// show it there. The empty serial stands for an EVK that gives none.
const EvkIdentity kEvk6{1, 6, 0x2E51, 0x4A61, "Vantor EVK", ""};

// A download and a serial number job fill different fields and leave the other's at their
// defaults, so the report is also tested on fields that do not apply to a job.
BurnRecord job_record(const EvkIdentity &evk, BurnOperation operation, BurnResult result) {
  BurnRecord r;
  r.started_at = "2026-12-16T21:48:26.123Z";
  r.ended_at = "2026-12-16T21:48:27.456Z";
  r.station = "line-2";
  r.source = BurnSource::batch;
  r.evk = evk;
  r.chip = "RM7";
  r.operation = operation;
  r.result = result;
  if (operation == BurnOperation::download) {
    r.address = "0x8000";
    // The quotes in the path have to be escaped in the JSON and come back unchanged when it is
    // parsed.
    r.image_path = "/srv/images/demo \"fw\".bin";
    r.image_size = 6144;
    r.image_sha256 = "8fe6e801cea963d32c58b021e5ee86cb4290d9aa0e1495d27bc42d94e548e24d";
    r.exit_status = result == BurnResult::success ? 0 : 1;
    r.cause = result == BurnResult::success ? "exit status 0" : "simulated failure at 50%";
  } else {
    r.address = "0x3ff000";
    r.serial_rule = "serial-v1:0x3ff000:4:little:1000:1";
    r.serial_value = "1000";
    // The newline and the tab need JSON escapes. The byte 0xff cannot occur in UTF-8, so it has to
    // be turned into text before it can stand in a JSON string.
    r.cause = "not written:\nan image of the board failed\t\xff";
  }
  return r;
}

// Three EVKs cover the ways one can end: one download that succeeded, a download and a serial
// number that both failed, and no job at all. The summary test counts on these: 3 EVKs, 3 jobs, 1
// success, 2 errors.
BatchReport sample_report() {
  BatchReport report;
  report.recipe = "/srv/line/recipe.ini";
  report.chip = "RM7";
  report.station = "line-2";
  report.started_at = "2026-12-16T21:48:26.000Z";
  report.ended_at = "2026-12-16T21:48:30.000Z";
  // Set by hand, not worked out from the jobs below; the report just has to carry it.
  report.exit_status = 1;
  BatchReportEvk good{
      "Dev1", kEvk5, {job_record(kEvk5, BurnOperation::download, BurnResult::success)}};
  BatchReportEvk bad{"Dev2",
                     kEvk6,
                     {job_record(kEvk6, BurnOperation::download, BurnResult::error),
                      job_record(kEvk6, BurnOperation::serial, BurnResult::error)}};
  BatchReportEvk absent{"EVK 1:9", EvkIdentity{1, 9, 0, 0, "", ""}, {}};
  report.evks = {good, bad, absent};
  return report;
}

// The export is the reference: each record goes through it alone, and the job in the report must
// have the same names, kinds and texts. A change to one writer without the other fails here.
TEST(BatchReport, EachJobCarriesItsHistoryRowsFieldsAsTheHistorysJsonExportWritesThem) {
  BatchReport report = sample_report();
  jsontest::Value root;
  std::string text = batch_report_json(report);
  ASSERT_TRUE(jsontest::parse(text, &root)) << text;
  // The sizes are asserted before the loops index the parsed tree by the report's own positions.
  ASSERT_EQ(root["evks"].size(), 3u);
  for (size_t e = 0; e < report.evks.size(); ++e) {
    const jsontest::Value &evk = root["evks"][e];
    ASSERT_EQ(evk["jobs"].size(), report.evks[e].jobs.size());
    for (size_t j = 0; j < report.evks[e].jobs.size(); ++j) {
      const BurnRecord &record = report.evks[e].jobs[j];
      // The same record through the history's own export.
      ExportFormatter formatter(ExportFormat::json);
      // begin, row and end have to be joined in this order to make a complete JSON document, here
      // an array with one row.
      std::string exported = formatter.begin();
      formatter.row(record, &exported);
      exported += formatter.end();
      jsontest::Value rows;
      ASSERT_TRUE(jsontest::parse(exported, &rows));
      const jsontest::Value &row = rows[0];
      const jsontest::Value &job = evk["jobs"][j];
      // The loop below walks the members the job has, so it could not notice one that is missing;
      // this count does. A field added to the jobs has to be counted here as well.
      EXPECT_EQ(job.size(), 13u);
      for (const auto &member : job.members) {
        const jsontest::Value &same = row[member.first];
        EXPECT_NE(same.kind, jsontest::Value::kNull) << member.first << " is no history column";
        // Comparing the kind as well as the text tells the number 1 from the string "1".
        EXPECT_EQ(member.second.kind, same.kind) << member.first;
        EXPECT_EQ(member.second.text, same.text) << member.first;
      }
      // What identifies the EVK is written once beside its jobs, while the history repeats it in
      // every row under an evk_ prefix.
      EXPECT_EQ(row["evk_bus"].integer(), evk["bus"].integer());
      EXPECT_EQ(row["evk_address"].integer(), evk["address"].integer());
      EXPECT_EQ(row["evk_vid"].integer(), evk["vid"].integer());
      EXPECT_EQ(row["evk_product"].text, evk["product"].text);
      EXPECT_EQ(row["evk_serial"].text, evk["serial"].text);
    }
  }
  const jsontest::Value &bad = root["evks"][1];
  EXPECT_EQ(bad["jobs"][0]["image_path"].text, "/srv/images/demo \"fw\".bin");
  EXPECT_EQ(bad["jobs"][1]["cause"].text, "not written:\nan image of the board failed\t\\xff")
      << "bytes that are not UTF-8 as the history stores them";
  EXPECT_EQ(bad["jobs"][0]["exit_status"].kind, jsontest::Value::kNumber);
  // job_record sets no exit status for a serial number, so this is the record's default, written
  // as a number and not left out.
  EXPECT_EQ(bad["jobs"][1]["exit_status"].integer(), -1);
}

TEST(BatchReport, TheReportSaysWhatRanAndWhichEvksPassed) {
  jsontest::Value root;
  ASSERT_TRUE(jsontest::parse(batch_report_json(sample_report()), &root));
  EXPECT_EQ(root["recipe"].text, "/srv/line/recipe.ini");
  EXPECT_EQ(root["chip"].text, "RM7");
  EXPECT_EQ(root["station"].text, "line-2");
  EXPECT_EQ(root["started_at"].text, "2026-12-16T21:48:26.000Z");
  EXPECT_EQ(root["ended_at"].text, "2026-12-16T21:48:30.000Z");
  EXPECT_FALSE(root["auto"].truth());
  EXPECT_FALSE(root["interrupted"].truth());
  EXPECT_EQ(root["exit_status"].integer(), 1);
  const jsontest::Value &summary = root["summary"];
  // EVKs and jobs are counted apart: Dev1 passed, while Dev2 with two errors and the EVK without
  // jobs failed, giving 1 and 2 of 3. The three jobs give 1 success and 2 errors.
  EXPECT_EQ(summary["evks"].integer(), 3);
  EXPECT_EQ(summary["passed"].integer(), 1);
  EXPECT_EQ(summary["failed"].integer(), 2);
  EXPECT_EQ(summary["jobs"].integer(), 3);
  EXPECT_EQ(summary["success"].integer(), 1);
  EXPECT_EQ(summary["error"].integer(), 2);
  EXPECT_EQ(summary["cancelled"].integer(), 0);
  const jsontest::Value &evks = root["evks"];
  EXPECT_EQ(evks[0]["name"].text, "Dev1");
  EXPECT_EQ(evks[0]["vid"].integer(), 0x2E51);
  EXPECT_EQ(evks[0]["pid"].integer(), 0x4A61);
  EXPECT_EQ(evks[0]["serial"].text, "A1B2");
  EXPECT_TRUE(evks[0]["passed"].truth());
  EXPECT_FALSE(evks[1]["passed"].truth());
  EXPECT_EQ(evks[2]["name"].text, "EVK 1:9");
  EXPECT_FALSE(evks[2]["passed"].truth()) << "an EVK with nothing burned did not pass";
  // Without jobs the member is still an array, so a reader can loop over it without a special
  // case.
  EXPECT_EQ(evks[2]["jobs"].kind, jsontest::Value::kArray);

  BatchReport empty;
  empty.automatic = true;
  empty.interrupted = true;
  // Parsing into root again replaces the tree that summary and evks refer to, so neither may be
  // used from here on.
  ASSERT_TRUE(jsontest::parse(batch_report_json(empty), &root));
  EXPECT_TRUE(root["auto"].truth());
  EXPECT_TRUE(root["interrupted"].truth());
  EXPECT_EQ(root["evks"].size(), 0u);
  EXPECT_EQ(root["summary"]["passed"].integer(), 0);
}

// Covers an existing file, a missing folder and a folder closed to writing, then lists the scratch
// folder to see what the attempts left.
TEST(BatchReport, WritingReplacesTheFileWholeOrLeavesNothingBehind) {
  batchtest::Scratch scratch;
  const std::string path = scratch.at("report.json");
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "old", -1, nullptr));
  std::string error;
  ASSERT_TRUE(batch_report_write(path, "{\"new\":1}\n", &error)) << error;
  EXPECT_EQ(batchtest::read_file(path), "{\"new\":1}\n");

  // The missing folder is not created for the caller; the write fails and the message carries the
  // path and the system's reason.
  const std::string missing = scratch.at("no-such-folder/report.json");
  EXPECT_FALSE(batch_report_write(missing, "{}\n", &error));
  EXPECT_EQ(error, "cannot write " + missing + ": No such file or directory");

  // A folder it may not write to (unless root, who may write anywhere).
  const std::string closed = scratch.at("closed");
  // Mode 0500 lets the owner list and enter the folder but not create files in it.
  ASSERT_EQ(g_mkdir(closed.c_str(), 0500), 0);
  if (geteuid() != 0) {
    EXPECT_FALSE(batch_report_write(closed + "/report.json", "{}\n", &error));
    EXPECT_EQ(error, "cannot write " + closed + "/report.json: Permission denied");
  }
  GDir *dir = g_dir_open(scratch.dir().c_str(), 0, nullptr);
  std::vector<std::string> names;
  while (const char *name = g_dir_read_name(dir)) names.push_back(name);
  g_dir_close(dir);
  // A directory is read in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"closed", "report.json"})) << "no temporary file left";
}

// --- the exit status ---

TEST(BatchExitStatus, ZeroOnlyWhenThereWereJobsAndEveryOneSucceeded) {
  DlRequest r = image_request("Dev1", 5, 1, "0x0");
  BatchOutcome outcome;
  // With no results there is no failure to find either, so an empty run has to be told apart from
  // one where all succeeded.
  EXPECT_EQ(batch_exit_status(outcome), BATCH_EXIT_SOME_FAILED) << "no EVK, nothing burned";
  outcome.results = {result_of(r, JobOutcome::kSuccess), result_of(r, JobOutcome::kSuccess)};
  EXPECT_EQ(batch_exit_status(outcome), BATCH_EXIT_ALL_SUCCEEDED);
  for (JobOutcome failed : {JobOutcome::kError, JobOutcome::kCancelled, JobOutcome::kNotStarted,
                            JobOutcome::kDeviceGone}) {
    // The first result stays a success and just the last one changes, so a single job that did not
    // succeed is enough to change the status.
    outcome.results.back().outcome = failed;
    EXPECT_EQ(batch_exit_status(outcome), BATCH_EXIT_SOME_FAILED) << outcome_word(failed);
  }
}

}  // namespace
