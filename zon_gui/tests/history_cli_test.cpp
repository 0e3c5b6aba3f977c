// zon-history run as a user runs it, on a history the test fills: its
// whole output compared with the expected files in history_golden/ (from a
// SQLite file and from a PostgreSQL database alike), which history it
// reads when several are named, and its exit statuses and messages.
// ZON_UPDATE_GOLDEN=1 rewrites the expected files from the outputs.
#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>

#include "history_store.h"
#include "history_test_support.h"

namespace {

using namespace historytest;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The environment of every run: a home of its own, UTC, and no history
// named unless a case names one.
std::map<std::string, std::string> base_environment(const ScratchDir &home) {
  return {
      {"PATH", "/usr/bin:/bin"},         {"HOME", home.path()},
      {"XDG_CONFIG_HOME", home / "config"}, {"XDG_STATE_HOME", home / "state"},
      {"TZ", "UTC0"},                    {"LC_ALL", "C.UTF-8"},
  };
}

CliRun run_cli(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
  std::vector<std::string> argv_text = {ZON_HISTORY_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto &[key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char *> envp;
  for (std::string &entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  CliRun run;
  gchar *out = nullptr;
  gchar *err = nullptr;
  GError *error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                    &err, &run.status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return run;
  }
  run.out = out;
  run.err = err;
  g_free(out);
  g_free(err);
  run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
  return run;
}

// The history every golden output is made from: the kinds of rows and the
// texts that CSV and JSON must quote or escape.
void fill(const HistoryLocation &location) {
  StoreError error;
  auto store = HistoryStore::open(location, StoreOpenMode::create, &error);
  ASSERT_NE(store, nullptr) << error.message;
  BurnRecord a = sample_record("2026-01-10T08:00:00.000Z", 1, 5);
  BurnRecord b = sample_record("2026-02-20T09:30:00.250Z", 2, 7);
  b.source = BurnSource::multi;
  b.result = BurnResult::error;
  b.cause = "Error (device gone)";
  b.exit_status = 1;
  b.evk.product = "EVK, \"rev B\"";
  b.output_tail = "[ 40%]\n[ERROR] no answer\n";
  b.image_path = "/images/caf\xe9 fw.bin";
  BurnRecord c = sample_record("2026-03-05T17:45:10.999Z", 1, 9);
  c.source = BurnSource::upgrade;
  c.operation = BurnOperation::upgrade;
  c.result = BurnResult::cancelled;
  c.cause = "Upgrade Fail";
  c.exit_status = -1;
  c.image_size = 5368709123;
  BurnRecord d = sample_record("2026-03-06T06:00:00.000Z", 3, 2);
  d.result = BurnResult::error;
  d.cause = "Failed";
  d.exit_status = 2;
  std::vector<PendingWrite> writes;
  int uid = 0;
  for (BurnRecord r : {a, b, c, d}) {
    burn_record_make_valid(&r);
    r.record_uid = "golden-" + std::to_string(++uid);
    PendingWrite w;
    w.record = r;
    writes.push_back(w);
  }
  ASSERT_TRUE(store->write(writes, &error)) << error.message;
  BurnRecord serial = sample_record("2026-03-07T10:00:00.000Z", 1, 5);
  serial.record_uid = "golden-serial";
  SerialReservation reservation;
  ASSERT_TRUE(store->reserve_serial({"board", 1000, 1}, serial, &reservation, &error)) << error.message;
}

std::string golden_path(const std::string &name) {
  return std::string(ZON_GOLDEN_DIR) + "/" + name;
}

void expect_golden(const std::string &name, const std::string &output) {
  if (getenv("ZON_UPDATE_GOLDEN") != nullptr) write_file(golden_path(name), output);
  EXPECT_EQ(output, read_file(golden_path(name))) << "expected output: " << golden_path(name);
}

struct GoldenCase {
  const char *file;
  std::vector<std::string> args;
};

const GoldenCase kGoldenCases[] = {
    {"all.csv", {}},
    {"all.json", {"--format", "json"}},
    {"since_march.csv", {"--since", "2026-03-01"}},
    {"errors_since_time.json", {"--format=json", "--result", "error", "--since", "2026-02-01T00:00:00.000Z"}},
    {"none.csv", {"--since", "2030-01-01"}},
    {"none.json", {"--format", "json", "--since", "2030-01-01"}},
};

class CliGolden : public ::testing::TestWithParam<HistoryEngine> {};

TEST_P(CliGolden, OutputsAreTheExpectedFiles) {
  ScratchDir home;
  HistoryLocation location;
  if (GetParam() == HistoryEngine::postgresql) {
    if (!pg_test_server().available()) GTEST_SKIP() << pg_test_server().reason();
    location = pg_test_server().new_database();
  } else {
    location = sqlite_location(home / "h.db");
  }
  fill(location);
  for (const GoldenCase &c : kGoldenCases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = c.args;
    args.push_back("--db");
    args.push_back(location.target);
    CliRun run = run_cli(args, base_environment(home));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expect_golden(c.file, run.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CliGolden,
                         ::testing::Values(HistoryEngine::sqlite, HistoryEngine::postgresql),
                         [](const ::testing::TestParamInfo<HistoryEngine> &info) {
                           return info.param == HistoryEngine::sqlite ? "sqlite" : "postgresql";
                         });

// A history of one row whose station names it.
void one_row_history(const std::string &path, const std::string &station) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  StoreError error;
  auto store = HistoryStore::open(sqlite_location(path), StoreOpenMode::create, &error);
  ASSERT_NE(store, nullptr) << error.message;
  PendingWrite w;
  w.record = sample_record("2026-01-01T00:00:00.000Z");
  w.record.station = station;
  w.record.record_uid = station;
  ASSERT_TRUE(store->write({w}, &error)) << error.message;
}

TEST(CliLocation, TheFirstNamedHistoryIsRead) {
  ScratchDir home;
  one_row_history(home / "option.db", "from-option");
  one_row_history(home / "env.db", "from-env");
  one_row_history(home / "setting.db", "from-setting");
  one_row_history(home / "state/zon_gui/history.db", "from-default");
  std::filesystem::create_directories(home / "config/zon_gui");
  const std::string settings = "[History]\nchip=QN40\nhistory=" + (home / "setting.db") + "\n";
  struct Row {
    const char *what;
    bool option, settings_file;
    const char *env;
    const char *station;
  };
  const Row rows[] = {
      {"--db first", true, true, "env", "from-option"},
      {"then $ZON_HISTORY", false, true, "env", "from-env"},
      {"an empty $ZON_HISTORY counts as unset", false, true, "", "from-setting"},
      {"then the settings file", false, true, nullptr, "from-setting"},
      {"then the state directory", false, false, nullptr, "from-default"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(home / "config/zon_gui/app_config.ini");
    if (row.settings_file) write_file(home / "config/zon_gui/app_config.ini", settings);
    std::map<std::string, std::string> env = base_environment(home);
    if (row.env != nullptr) env["ZON_HISTORY"] = *row.env ? home / "env.db" : "";
    std::vector<std::string> args;
    if (row.option) args = {"--db", home / "option.db"};
    CliRun run = run_cli(args, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("," + std::string(row.station) + ","), std::string::npos) << run.out;
  }
}

TEST(CliFailures, StatusesAndMessages) {
  ScratchDir home;
  one_row_history(home / "good.db", "good");
  write_file(home / "garbage.db", std::string(5000, 'g'));
  one_row_history(home / "newer.db", "newer");
  sqlite3 *db = nullptr;
  sqlite3_open((home / "newer.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA user_version = 42", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  struct Row {
    std::vector<std::string> args;
    int status;
    const char *message;
  };
  const std::string good = home / "good.db";
  const Row rows[] = {
      {{"--db", good, "--bogus"}, 2, "bad option: --bogus"},
      {{"--db", good, "--format", "xml"}, 2, "unknown format: xml"},
      {{"--db", good, "--since", "2026-13-01"}, 2, "not a date: 2026-13-01"},
      {{"--db", good, "--result", "ok"}, 2, "unknown result: ok"},
      {{"--db", good, "extra"}, 2, "unexpected argument: extra"},
      {{"--db"}, 2, "bad option: --db"},
      {{"--db", home / "missing.db"}, 1, "the file does not exist"},
      {{"--db", home / "garbage.db"}, 1, "not a database"},
      {{"--db", home / "newer.db"}, 1, "newer program"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.message);
    CliRun run = run_cli(row.args, base_environment(home));
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("zon-history: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    if (row.status == 2) {
      EXPECT_NE(run.err.find("usage: zon-history"), std::string::npos);
    }
  }
  // A reader never sets a file aside or creates one.
  EXPECT_EQ(read_file(home / "garbage.db"), std::string(5000, 'g'));
  EXPECT_FALSE(std::filesystem::exists(home / "missing.db"));
  CliRun help = run_cli({"--help"}, base_environment(home));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: zon-history", 0), 0u);
}

}  // namespace
