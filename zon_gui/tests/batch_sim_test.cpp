// The zon-batch program end to end: EVKs plugged into a simulated USB bus
// of this test's own (the program, started under the same umockdev preload,
// finds them and hears them come and go), the simulator as the device tool
// (zon beside the program, as installed), a SQLite history and a report of
// the test's own. What each run burned is read back from the simulator's
// run log and flash, the history from its database, and the report is laid
// beside the history's rows field by field. Each test runs in its own
// process, under umockdev_run.sh.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch_sim_support.h"
#include "history_export.h"
#include "history_store.h"
#include "history_test_support.h"
#include "json_reader.h"
#include "multi_download/recipe_images.h"

namespace {

using batchtest::SimRun;

const int kRunMs = 60000;   // the longest a batch may take here
const int kWaitMs = 30000;  // the longest a step of one may take
const std::string kDemoSha = "8fe6e801cea963d32c58b021e5ee86cb4290d9aa0e1495d27bc42d94e548e24d";

class BatchSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.dir().empty());
    bed = usb_sim_start();
    ASSERT_NE(bed, nullptr);
  }

  void plug(unsigned address) { ASSERT_TRUE(usb_sim_plug(bed, batchtest::evk_at(address))); }
  void unplug(unsigned address) { ASSERT_TRUE(usb_sim_unplug(bed, batchtest::kBus, address)); }

  std::string db() const { return scratch.at("history.db"); }
  std::string report_path() const { return scratch.at("report.json"); }
  std::string run_log() const { return scratch.at("runs.log"); }

  // The environment of every program the test starts: the simulator's
  // state and run log here, no history but the one named on the command
  // line, and the knobs of the case.
  std::map<std::string, std::string> environment(
      const std::map<std::string, std::string> &knobs) const {
    std::map<std::string, std::string> env = {
        {"ZON_SIM_STATE_DIR", scratch.at("sim")},
        {"ZON_SIM_RUN_LOG", run_log()},
        {"ZON_HISTORY", ""},
        {"XDG_CONFIG_HOME", scratch.at("config")},
        {"XDG_STATE_HOME", scratch.at("state")},
    };
    for (const auto &knob : knobs) env[knob.first] = knob.second;
    return env;
  }

  // Starts zon-batch with `args` after the history and report options.
  void start(const std::vector<std::string> &args,
             const std::map<std::string, std::string> &knobs = {}) {
    std::vector<std::string> argv = {ZON_BATCH, "--db", db(), "--report", report_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    ++runs_started;
    std::string n = std::to_string(runs_started);
    process = std::make_unique<batchtest::BatchProcess>();
    ASSERT_TRUE(
        process->start(argv, environment(knobs), scratch.at("out" + n), scratch.at("err" + n)));
  }

  // Waits for the program's end; its exit status.
  int finish(int ms = kRunMs) {
    int status = -2;
    EXPECT_TRUE(process->wait_exit(ms, &status)) << "zon-batch did not end\n"
                                                 << process->out() << process->err();
    return status;
  }

  int run(const std::vector<std::string> &args,
          const std::map<std::string, std::string> &knobs = {}) {
    start(args, knobs);
    return finish();
  }

  bool wait_for_output(const std::string &part, int ms = kWaitMs) {
    return batchtest::wait_until([&] { return process->out().find(part) != std::string::npos; },
                                 ms);
  }

  bool wait_for_runs(size_t count, int ms = kWaitMs) {
    return batchtest::wait_until([&] { return runs().size() >= count; }, ms);
  }

  std::vector<SimRun> runs() const { return batchtest::sim_runs(run_log()); }

  std::vector<BurnRecord> history_rows() {
    return historytest::stored_rows(HistoryLocation{HistoryEngine::sqlite, db()});
  }

  jsontest::Value report() {
    jsontest::Value root;
    std::string text = batchtest::read_file(report_path());
    EXPECT_TRUE(jsontest::parse(text, &root)) << "not JSON:\n" << text;
    return root;
  }

  // `count` flash bytes of EVK (1, device) from `address`, as the
  // simulator reads them.
  std::vector<unsigned> flash(unsigned device, const char *address, unsigned count) {
    batchtest::BatchProcess reader;
    std::string out = scratch.at("flash.txt");
    EXPECT_TRUE(reader.start({ZON_SIM_TOOL, "RM7", "rf", address, "-s", std::to_string(count), "-b",
                              "1", "-d", std::to_string(device), "-p"},
                             environment({{"ZON_SIM_RUN_LOG", ""}}), out, scratch.at("flash.err")));
    int status = -1;
    EXPECT_TRUE(reader.wait_exit(kWaitMs, &status));
    std::vector<unsigned> bytes;
    for (const std::string &line : batchtest::lines_of(reader.out())) {
      size_t colon = line.find(':');
      if (line.compare(0, 2, "0x") != 0 || colon == std::string::npos) continue;
      std::stringstream pairs(line.substr(colon + 1));
      for (std::string pair; pairs >> pair;) bytes.push_back(std::stoul(pair, nullptr, 16));
    }
    return bytes;
  }

  // The report's serial numbers, one per EVK that has one, in report order.
  static std::vector<int64_t> serials_of(const jsontest::Value &root) {
    std::vector<int64_t> values;
    for (const jsontest::Value &evk : root["evks"].items) {
      for (const jsontest::Value &job : evk["jobs"].items) {
        if (job["operation"].text == "serial" && !job["serial_value"].text.empty()) {
          values.push_back(std::stoll(job["serial_value"].text));
        }
      }
    }
    return values;
  }

  // The results of one EVK's jobs in the report, in job order.
  static std::vector<std::string> results_of(const jsontest::Value &evk) {
    std::vector<std::string> results;
    for (const jsontest::Value &job : evk["jobs"].items) results.push_back(job["result"].text);
    return results;
  }

  // Every job of the report is one row of the history, with the same
  // values in every field the two share, and the history holds no other.
  void expect_report_is_history(const jsontest::Value &root) {
    std::vector<BurnRecord> rows = history_rows();
    size_t jobs = 0;
    for (const jsontest::Value &evk : root["evks"].items) {
      for (const jsontest::Value &job : evk["jobs"].items) {
        ++jobs;
        const BurnRecord *match = nullptr;
        for (const BurnRecord &row : rows) {
          if (row.evk.bus == evk["bus"].integer() && row.evk.address == evk["address"].integer() &&
              row.started_at == job["started_at"].text &&
              burn_operation_text(row.operation) == job["operation"].text &&
              row.address == job["address"].text) {
            EXPECT_EQ(match, nullptr) << "two rows for one job";
            match = &row;
          }
        }
        std::string which =
            evk["name"].text + " " + job["operation"].text + " " + job["address"].text;
        if (match == nullptr) {
          ADD_FAILURE() << "no history row for " << which << " started " << job["started_at"].text;
          continue;
        }
        ExportFormatter formatter(ExportFormat::json);
        std::string exported = formatter.begin();
        formatter.row(*match, &exported);
        exported += formatter.end();
        jsontest::Value parsed;
        ASSERT_TRUE(jsontest::parse(exported, &parsed));
        const jsontest::Value &row = parsed[0];
        for (const auto &member : job.members) {
          EXPECT_EQ(member.second.text, row[member.first].text) << which << ": " << member.first;
        }
        for (const char *field : {"bus", "address", "vid", "pid", "product", "serial"}) {
          EXPECT_EQ(evk[field].text, row[std::string("evk_") + field].text)
              << which << ": " << field;
        }
        EXPECT_EQ(row["source"].text, "batch") << which;
        EXPECT_EQ(row["station"].text, root["station"].text) << which;
      }
    }
    EXPECT_EQ(jobs, rows.size()) << "the history holds rows the report does not";
  }

  batchtest::Scratch scratch;
  UMockdevTestbed *bed = nullptr;
  std::unique_ptr<batchtest::BatchProcess> process;
  int runs_started = 0;
};

std::string demo_recipe() { return ZON_EXAMPLE_RECIPE; }

// Every line before the results table speaks of one EVK: its name and USB
// place first, then one job.
void expect_lines_name_their_evk(const std::string &out, const std::set<std::string> &evks) {
  std::set<std::string> seen;
  for (const std::string &line : batchtest::lines_of(out)) {
    if (line.empty()) break;  // the results table follows
    size_t gap = line.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    std::string evk = line.substr(0, gap);
    EXPECT_EQ(evks.count(evk), 1u) << line;
    seen.insert(evk);
    std::string job = line.substr(gap + 2);
    EXPECT_TRUE(job.rfind("image 1 demo_fw.bin at 0: ", 0) == 0 ||
                job.rfind("image 2 demo_fw.bin at 0x8000: ", 0) == 0 ||
                job.rfind("serial number", 0) == 0)
        << line;
  }
  EXPECT_EQ(seen, evks);
}

TEST_F(BatchSim, EveryEvkIsBurnedWithItsOwnSerialNumberAndTheReportIsTheHistory) {
  for (unsigned address : {5, 6, 7}) plug(address);
  ASSERT_EQ(run({"--unlock", demo_recipe()}), 0) << process->err();

  std::vector<SimRun> burned = runs();
  ASSERT_EQ(burned.size(), 9u);
  for (unsigned device : {5, 6, 7}) {
    std::vector<SimRun> own = batchtest::runs_on(burned, device);
    ASSERT_EQ(own.size(), 3u) << device;
    EXPECT_EQ(own[0].words[1], "wf");
    EXPECT_EQ(own[0].words[2], "0");
    EXPECT_EQ(own[1].words[2], "0x8000");
    EXPECT_TRUE(own[2].is_serial()) << "the serial number last";
    for (const SimRun &run : own) EXPECT_EQ(run.end, "exit\t0");
  }
  jsontest::Value first = report();
  std::set<std::string> evks;
  for (const jsontest::Value &evk : first["evks"].items) {
    evks.insert(evk["name"].text + " 1:" + evk["address"].text);
  }
  EXPECT_EQ(evks.size(), 3u);
  std::string out = process->out();
  expect_lines_name_their_evk(out, evks);
  EXPECT_NE(out.find(" 1:6  image 1 demo_fw.bin at 0: 50%\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 1:6  image 2 demo_fw.bin at 0x8000: Success\n"), std::string::npos) << out;
  EXPECT_NE(out.find("9 jobs on 3 EVKs: 9 Success, 0 Error\n"), std::string::npos) << out;

  EXPECT_EQ(first["exit_status"].integer(), 0);
  EXPECT_EQ(first["summary"]["passed"].integer(), 3);
  std::vector<int64_t> serials = serials_of(first);
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<int64_t>{1000, 1001, 1002}));
  for (const jsontest::Value &evk : first["evks"].items) {
    EXPECT_EQ(results_of(evk), (std::vector<std::string>{"success", "success", "success"}));
    EXPECT_EQ(evk["jobs"][0]["image_sha256"].text, kDemoSha);
    EXPECT_EQ(evk["jobs"][0]["image_size"].integer(), 6144);
    // The value the report names is the one in the board's flash.
    int64_t value = std::stoll(evk["jobs"][2]["serial_value"].text);
    std::vector<unsigned> want = {unsigned(value & 0xff), unsigned((value >> 8) & 0xff), 0, 0};
    EXPECT_EQ(flash(static_cast<unsigned>(evk["address"].integer()), "0x3ff000", 4), want)
        << evk["name"].text;
  }
  expect_report_is_history(first);

  // A second run goes on from the history's last value.
  ASSERT_EQ(run({"--unlock", demo_recipe()}), 0) << process->err();
  serials = serials_of(report());
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<int64_t>{1003, 1004, 1005}));
  EXPECT_EQ(history_rows().size(), 18u);
}

TEST_F(BatchSim, AFailingEvkMakesTheStatusOneAndSaysWhyWhileTheOthersPass) {
  for (unsigned address : {5, 6, 7}) plug(address);
  ASSERT_EQ(run({"--unlock", demo_recipe()}, {{"ZON_SIM_FAIL_AT_1_6", "50"}}), 1) << process->err();
  std::string out = process->out();
  EXPECT_NE(out.find(" 1:6  image 1 demo_fw.bin at 0: Error (simulated failure at 50%)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" 1:6  serial number: Error (not written: an image of the board failed)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("9 jobs on 3 EVKs: 6 Success, 3 Error\n"), std::string::npos) << out;

  jsontest::Value root = report();
  EXPECT_EQ(root["exit_status"].integer(), 1);
  ASSERT_EQ(root["evks"].size(), 3u);
  for (const jsontest::Value &evk : root["evks"].items) {
    bool failing = evk["address"].integer() == 6;
    EXPECT_EQ(evk["passed"].truth(), !failing) << evk["name"].text;
    if (!failing) continue;
    EXPECT_EQ(results_of(evk), (std::vector<std::string>{"error", "error", "error"}));
    EXPECT_EQ(evk["jobs"][0]["cause"].text, "simulated failure at 50%");
    EXPECT_EQ(evk["jobs"][0]["exit_status"].integer(), 1);
    EXPECT_EQ(evk["jobs"][2]["serial_value"].text, "") << "no value spent on a failed board";
  }
  std::vector<int64_t> serials = serials_of(root);
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<int64_t>{1000, 1001}));
  expect_report_is_history(root);
}

// A history that cannot be opened is told on standard error; the images
// burn all the same, but no serial number is written without it.
TEST_F(BatchSim, AnUnavailableHistoryIsToldAndFailsOnlyTheSerialNumbers) {
  plug(5);
  const std::string blocker = scratch.at("not-a-folder");
  ASSERT_TRUE(g_file_set_contents(blocker.c_str(), "", -1, nullptr));
  start({"--unlock", "--db", blocker + "/history.db", demo_recipe()});
  EXPECT_EQ(finish(), 1);
  std::string err = process->err();
  EXPECT_NE(err.find("History database unavailable (" + blocker + "/history.db)"), std::string::npos)
      << err;
  EXPECT_NE(err.find("burn records could not be written to the history"), std::string::npos) << err;
  std::vector<SimRun> burned = runs();
  ASSERT_EQ(burned.size(), 2u) << "the images, and no serial number";
  EXPECT_FALSE(burned[1].is_serial());
  jsontest::Value root = report();
  ASSERT_EQ(root["evks"].size(), 1u);
  const jsontest::Value &evk = root["evks"][0];
  EXPECT_EQ(results_of(evk), (std::vector<std::string>{"success", "success", "error"}));
  EXPECT_NE(evk["jobs"][2]["cause"].text.find("no serial number can be reserved"), std::string::npos)
      << evk["jobs"][2]["cause"].text;
}

// A recipe or a command line zon-batch cannot use is refused before
// anything happens: status 2, the reason (the recipe's file and line), and
// no run of the tool, no history, no report.
TEST_F(BatchSim, ABadRecipeOrCommandLineBurnsNothing) {
  struct Case {
    const char *name;
    std::string recipe;                // text of recipe.ini, or empty for the example
    std::vector<std::string> options;  // before the recipe
    std::string said;                  // in the messages
  };
  const std::string image = std::string("file=") + ZON_EXAMPLE_FIRMWARE + "\n";
  const std::string path = scratch.at("recipe.ini");
  const std::vector<Case> cases = {
      {"no such recipe", "", {}, "missing.ini: cannot read the recipe: No such file or directory"},
      {"an image that is not there",
       "[recipe]\nchip=RM7\n[image 1]\naddress=0\nfile=gone.bin\n",
       {},
       path + ":5: image file '" + scratch.at("gone.bin") + "': no such file"},
      {"overlapping images",
       "[recipe]\nchip=RM7\n[image 1]\naddress=0\n" + image + "[image 2]\naddress=0x1000\n" + image,
       {},
       path + ":7: image 2 [0x1000, 0x2800) overlaps image 1 [0, 0x1800)"},
      {"an unknown chip",
       "[recipe]\nchip=QX99\n[image 1]\naddress=0\n" + image,
       {},
       path + ":2: unknown chip 'QX99'"},
      {"a serial number of 9 bytes",
       "[recipe]\nchip=RM7\n[image 1]\naddress=0\n" + image +
           "[serial]\naddress=0x3ff000\nwidth=9\norder=little\nfirst=1\nstep=1\n",
       {},
       path + ":8: bad width '9': 1 to 8 bytes"},
      {"a bad --device", "", {"--device", "1-5"}, "--device wants BUS:ADDRESS"},
      {"a device tool that is not there",
       "",
       {"--tool", "/nonexistent/zon"},
       "the device tool /nonexistent/zon cannot be run"},
      {"a report that cannot be written",
       "",
       {"--report", scratch.at("no/such/report.json")},
       "report.json cannot be written"},
  };
  plug(5);
  for (const Case &c : cases) {
    std::vector<std::string> args = c.options;
    if (std::string(c.name) == "no such recipe") {
      args.push_back(scratch.at("missing.ini"));
    } else if (c.recipe.empty()) {
      args.push_back(demo_recipe());
    } else {
      ASSERT_TRUE(g_file_set_contents(path.c_str(), c.recipe.c_str(), -1, nullptr));
      args.push_back(path);
    }
    args.insert(args.begin(), "--unlock");
    EXPECT_EQ(run(args), 2) << c.name;
    std::string err = process->err();
    EXPECT_NE(err.find(c.said), std::string::npos) << c.name << ":\n" << err;
    EXPECT_FALSE(g_file_test(run_log().c_str(), G_FILE_TEST_EXISTS)) << c.name << ": the tool ran";
    EXPECT_FALSE(g_file_test(db().c_str(), G_FILE_TEST_EXISTS))
        << c.name << ": the history was opened";
    EXPECT_FALSE(g_file_test(report_path().c_str(), G_FILE_TEST_EXISTS)) << c.name;
    EXPECT_EQ(process->out(), "") << c.name;
  }
}

// An image that is not the one the recipe names (same size, one byte
// changed) is refused for every EVK, with both digests in the message.
TEST_F(BatchSim, ATamperedImageIsRefusedWithBothDigests) {
  for (unsigned address : {5, 6, 7}) plug(address);
  std::string bytes = batchtest::read_file(ZON_EXAMPLE_FIRMWARE);
  ASSERT_EQ(bytes.size(), 6144u);
  bytes[100] = static_cast<char>(bytes[100] ^ 0x01);
  const std::string image = scratch.at("demo_fw.bin");
  ASSERT_TRUE(
      g_file_set_contents(image.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  const std::string recipe = scratch.at("demo_recipe.ini");
  std::string text = batchtest::read_file(ZON_EXAMPLE_RECIPE);
  ASSERT_TRUE(g_file_set_contents(recipe.c_str(), text.c_str(), -1, nullptr));
  std::string actual, error;
  ASSERT_TRUE(recipe_file_sha256(image, &actual, &error)) << error;

  EXPECT_EQ(run({"--unlock", recipe}), 2);
  std::string err = process->err();
  EXPECT_NE(err.find(image + ": SHA-256 is " + actual + " but the recipe expects " + kDemoSha),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("nothing burned"), std::string::npos) << err;
  EXPECT_FALSE(g_file_test(run_log().c_str(), G_FILE_TEST_EXISTS)) << "the tool ran";
  EXPECT_FALSE(g_file_test(db().c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(BatchSim, WithoutAnEvkNothingIsBurnedAndTheStatusIsOne) {
  EXPECT_EQ(run({"--unlock", demo_recipe()}), 1);
  EXPECT_NE(process->err().find("no EVK connected"), std::string::npos) << process->err();
  EXPECT_TRUE(runs().empty());
  jsontest::Value root = report();
  EXPECT_EQ(root["evks"].size(), 0u);
  EXPECT_EQ(root["exit_status"].integer(), 1);
}

// --device burns the EVKs named and no other; one that is not there is
// reported (and recorded) as gone.
TEST_F(BatchSim, OnlyTheChosenEvksAreBurnedAndOneNotThereIsAnError) {
  for (unsigned address : {5, 6, 7}) plug(address);
  EXPECT_EQ(run({"--unlock", "--device", "1:6", "--device", "1:9", demo_recipe()}), 1);
  std::vector<SimRun> burned = runs();
  EXPECT_EQ(burned.size(), 3u);
  EXPECT_EQ(batchtest::runs_on(burned, 6).size(), 3u);
  EXPECT_NE(process->err().find("no EVK at 1:9"), std::string::npos) << process->err();
  jsontest::Value root = report();
  ASSERT_EQ(root["evks"].size(), 2u);
  EXPECT_EQ(root["evks"][0]["address"].integer(), 6);
  EXPECT_EQ(root["evks"][0]["name"].text.rfind("Dev", 0), 0u) << root["evks"][0]["name"].text;
  EXPECT_TRUE(root["evks"][0]["passed"].truth());
  EXPECT_EQ(root["evks"][1]["name"].text, "EVK 1:9");
  EXPECT_EQ(results_of(root["evks"][1]), (std::vector<std::string>{"error", "error", "error"}));
  EXPECT_EQ(root["evks"][1]["jobs"][0]["cause"].text, "device gone");
  expect_report_is_history(root);
}

// --auto: each EVK plugged in is burned once; unplugged and plugged in
// again it is burned again; an interrupt with nothing running ends it.
TEST_F(BatchSim, AutoBurnsEachPlugInOnce) {
  start({"--auto", "--unlock", demo_recipe()});
  plug(5);
  ASSERT_TRUE(wait_for_output("Dev1 1:5  plugged in\n")) << process->out() << process->err();
  ASSERT_TRUE(wait_for_output("Dev1 1:5  serial number 1000: Success\n")) << process->out();
  plug(6);
  ASSERT_TRUE(wait_for_output("Dev2 1:6  serial number 1001: Success\n")) << process->out();
  plug(7);
  ASSERT_TRUE(wait_for_output("Dev3 1:7  serial number 1002: Success\n")) << process->out();
  unplug(6);
  // Plugged in again only once it was seen gone: a scan pass that comes
  // after both would find the same EVK at the same place, still there.
  ASSERT_TRUE(wait_for_output("Dev2 1:6  unplugged\n")) << process->out();
  plug(6);
  ASSERT_TRUE(wait_for_output(" 1:6  serial number 1003: Success\n")) << process->out();
  process->signal(SIGINT);
  EXPECT_EQ(finish(), 0) << process->err();

  std::vector<SimRun> burned = runs();
  EXPECT_EQ(batchtest::runs_on(burned, 5).size(), 3u);
  EXPECT_EQ(batchtest::runs_on(burned, 6).size(), 6u);
  EXPECT_EQ(batchtest::runs_on(burned, 7).size(), 3u);
  jsontest::Value root = report();
  EXPECT_TRUE(root["auto"].truth());
  EXPECT_TRUE(root["interrupted"].truth());
  ASSERT_EQ(root["evks"].size(), 4u);
  std::vector<int64_t> places;
  for (const jsontest::Value &evk : root["evks"].items) {
    places.push_back(evk["address"].integer());
    EXPECT_TRUE(evk["passed"].truth()) << evk["name"].text;
  }
  EXPECT_EQ(places, (std::vector<int64_t>{5, 6, 7, 6}));
  EXPECT_EQ(serials_of(root), (std::vector<int64_t>{1000, 1001, 1002, 1003}));
  expect_report_is_history(root);
}

// The first interrupt starts nothing new and lets the running burns end by
// themselves; every job is recorded and reported.
TEST_F(BatchSim, TheFirstInterruptLetsTheRunningBurnsFinish) {
  for (unsigned address : {5, 6, 7}) plug(address);
  start({"--unlock", demo_recipe()}, {{"ZON_SIM_SLOW_MS", "150"}});
  ASSERT_TRUE(wait_for_runs(3)) << process->err();
  process->signal(SIGINT);
  EXPECT_EQ(finish(), 1) << process->err();
  EXPECT_NE(process->err().find("interrupted"), std::string::npos) << process->err();

  std::vector<SimRun> burned = runs();
  ASSERT_EQ(burned.size(), 3u) << "a job started after the interrupt";
  for (const SimRun &run : burned) EXPECT_EQ(run.end, "exit\t0") << run.device;
  jsontest::Value root = report();
  EXPECT_TRUE(root["interrupted"].truth());
  ASSERT_EQ(root["evks"].size(), 3u);
  for (const jsontest::Value &evk : root["evks"].items) {
    EXPECT_EQ(results_of(evk), (std::vector<std::string>{"success", "cancelled", "cancelled"}))
        << evk["name"].text;
  }
  EXPECT_NE(process->out().find(" 1:5  image 2 demo_fw.bin at 0x8000: Error (cancelled)\n"),
            std::string::npos)
      << process->out();
  expect_report_is_history(root);
}

// In --auto, a second interrupt stops the running burns too: their
// children are gone, and each started job has its row (cancelled).
TEST_F(BatchSim, AutoStopsRunningBurnsAtTheSecondInterruptAndLosesNoRecord) {
  for (unsigned address : {5, 6, 7}) plug(address);
  start({"--auto", "--unlock", demo_recipe()}, {{"ZON_SIM_SLOW_MS", "400"}});
  ASSERT_TRUE(wait_for_runs(3)) << process->err();
  process->signal(SIGTERM);
  ASSERT_TRUE(batchtest::wait_until(
      [&] { return process->err().find("interrupted:") != std::string::npos; }, kWaitMs));
  process->signal(SIGINT);
  EXPECT_EQ(finish(kWaitMs), 1) << process->err();

  std::vector<SimRun> burned = runs();
  ASSERT_EQ(burned.size(), 3u);
  for (const SimRun &run : burned) {
    EXPECT_EQ(run.end, "") << "it ran to its end: " << run.device;
    EXPECT_NE(kill(run.pid, 0), 0) << "still running: " << run.pid;
  }
  jsontest::Value root = report();
  EXPECT_TRUE(root["interrupted"].truth());
  ASSERT_EQ(root["evks"].size(), 3u);
  for (const jsontest::Value &evk : root["evks"].items) {
    EXPECT_EQ(results_of(evk), (std::vector<std::string>{"cancelled", "cancelled", "cancelled"}));
    EXPECT_EQ(evk["jobs"][0]["image_sha256"].text, kDemoSha) << "the image that was being burned";
    EXPECT_EQ(evk["jobs"][0]["exit_status"].integer(), -1);
  }
  expect_report_is_history(root);
}

}  // namespace
