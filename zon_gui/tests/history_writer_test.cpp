// The writer thread against real databases: a burn is committed with its
// image's SHA-256 as soon as it ends, a changed image is not vouched for,
// serial numbers are reserved and completed, and the faults of the world
// around it (a read-only directory, a file of another kind, a full disk, a
// PostgreSQL server stopped and started again, a database that never
// comes) leave the callers unaffected, are told once, and lose nothing
// that can be kept. Full disks and read-only directories are small tmpfs
// mounts in a private mount namespace when the test runs as root.
#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "history_store.h"
#include "history_test_support.h"
#include "history_writer.h"

namespace {

using namespace historytest;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 30000;
const char kUnavailable[] = "History database unavailable";
const char kWorksAgain[] = "History database works again";

template <class Pred>
bool wait_until(Pred pred, int timeout_ms = kWaitMs) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string openssl_sha256_hex(const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string random_bytes(size_t size) {
  std::mt19937 generator(11);
  std::string bytes(size, '\0');
  for (char &byte : bytes) byte = char(generator());
  return bytes;
}

BurnStart download_start(const std::string &image) {
  BurnStart start;
  start.source = BurnSource::multi;
  start.evk = {1, 5, 0x2e51, 0x4a61, "Vantor EVK", "SN-0042"};
  start.chip = "RM7";
  start.operation = BurnOperation::download;
  start.address = "0x8000";
  start.image_path = image;
  return start;
}

// Fast retries, so that a test does not wait long for a recovery.
HistoryWriterOptions quick_retries() {
  HistoryWriterOptions options;
  options.retry_first_ms = 20;
  options.retry_max_ms = 200;
  return options;
}

class WriterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    history_stop(5000);
    history_set_notice_callback(nullptr);
  }

  void start(const HistoryLocation &location, const HistoryWriterOptions &options = quick_retries()) {
    location_ = location;
    ASSERT_TRUE(history_start(location, options));
  }

  // Every notice given so far, gathered as the GUI polls them.
  const std::vector<std::string> &notices() {
    std::string text;
    while (history_take_notice(&text)) notices_.push_back(text);
    return notices_;
  }

  // The number of notices that begin with `words` ("History database
  // unavailable", "History database works again").
  int notices_with(const std::string &words) {
    int count = 0;
    for (const std::string &text : notices()) count += text.rfind(words, 0) == 0;
    return count;
  }

  // The records the notices told lost, added up: losses that come while
  // the writer is busy are told as they happen, in more than one notice.
  int told_lost() {
    int lost = 0;
    const std::string head = "History: ";
    for (const std::string &text : notices()) {
      if (text.rfind(head, 0) == 0 && text.find(" burn records were lost") != std::string::npos) {
        lost += std::atoi(text.c_str() + head.size());
      }
    }
    return lost;
  }

  // One burn, begun and ended at once.
  void burn(const std::string &image, BurnResult result = BurnResult::success,
            const std::string &cause = "Finish") {
    HistoryBurn *b = history_burn_begin(download_start(image));
    ASSERT_NE(b, nullptr);
    history_burn_end(b, result, cause, result == BurnResult::success ? 0 : 1, "[100%]\ndone\n");
  }

  // The rows as a separate reader sees them; empty when it cannot read.
  std::vector<BurnRecord> rows() {
    StoreError error;
    auto store = HistoryStore::open(location_, StoreOpenMode::existing, &error);
    std::vector<BurnRecord> all;
    if (store != nullptr) {
      store->each({}, [&](const BurnRecord &r) {
        all.push_back(r);
        return true;
      }, &error);
    }
    return all;
  }

  ScratchDir dir_;
  HistoryLocation location_;
  std::vector<std::string> notices_;
};

// --- on both engines ---

class WriterEngineTest : public WriterTest, public ::testing::WithParamInterface<HistoryEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == HistoryEngine::postgresql) {
      if (!pg_test_server().available()) GTEST_SKIP() << pg_test_server().reason();
      start(pg_test_server().new_database());
    } else {
      start(sqlite_location(dir_ / "state/history.db"));
    }
  }
};

TEST_P(WriterEngineTest, ABurnIsCommittedWhenItEndsWithItsImageFingerprint) {
  std::string image = random_bytes(3 * 1024 * 1024 + 5);
  write_file(dir_ / "fw.bin", image);
  std::string before = history_time_now();
  HistoryBurn *b = history_burn_begin(download_start(dir_ / "fw.bin"));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(rows().empty()) << "nothing is stored before the burn ends";
  OutputTail tail;
  for (int i = 0; i < 30; ++i) tail.add("[" + std::to_string(i) + "%]\n");
  history_burn_end(b, BurnResult::error, "Failed", 3, tail.text());
  // No flush: the end alone makes it committed.
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1; }));
  BurnRecord r = rows()[0];
  EXPECT_EQ(r.image_sha256, openssl_sha256_hex(image));
  EXPECT_EQ(r.image_size, int64_t(image.size()));
  EXPECT_EQ(r.image_path, dir_ / "fw.bin");
  EXPECT_EQ(r.source, BurnSource::multi);
  EXPECT_EQ(r.evk.serial, "SN-0042");
  EXPECT_EQ(r.evk.pid, 0x4a61);
  EXPECT_EQ(r.chip, "RM7");
  EXPECT_EQ(r.address, "0x8000");
  EXPECT_EQ(r.result, BurnResult::error);
  EXPECT_EQ(r.cause, "Failed");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.output_tail, tail.text());
  EXPECT_EQ(r.station, g_get_host_name());
  EXPECT_LE(before, r.started_at);
  EXPECT_LE(r.started_at, r.ended_at);
  EXPECT_LE(r.ended_at, history_time_now());
  EXPECT_TRUE(notices().empty()) << notices()[0];
}

TEST_P(WriterEngineTest, AnImageChangedDuringTheBurnIsNotVouchedFor) {
  write_file(dir_ / "fw.bin", "first version");
  HistoryBurn *b = history_burn_begin(download_start(dir_ / "fw.bin"));
  ASSERT_NE(b, nullptr);
  write_file(dir_ / "fw.bin", "second version, longer");
  history_burn_end(b, BurnResult::success, "Finish", 0, "");
  // The same file burned again, unchanged this time.
  burn(dir_ / "fw.bin");
  ASSERT_TRUE(history_flush(kWaitMs));
  std::vector<BurnRecord> all = rows();
  ASSERT_EQ(all.size(), 2u);
  const BurnRecord &changed = all[1];
  EXPECT_EQ(changed.image_sha256, "");
  EXPECT_EQ(changed.image_size, 13);
  EXPECT_NE(changed.cause.find("changed during the burn"), std::string::npos) << changed.cause;
  EXPECT_EQ(all[0].image_sha256, openssl_sha256_hex("second version, longer"));
  EXPECT_EQ(all[0].cause, "Finish");
}

TEST_P(WriterEngineTest, SerialNumbersAreReservedThenCompleted) {
  SerialSequence rule{"lot-7", 500, 2};
  BurnStart start = download_start("");
  std::vector<SerialReservation> got;
  for (int i = 0; i < 3; ++i) {
    SerialReservation r;
    std::string error;
    ASSERT_TRUE(history_reserve_serial_wait(rule, start, kWaitMs, &r, &error)) << error;
    got.push_back(r);
  }
  EXPECT_EQ(got[0].value, 500);
  EXPECT_EQ(got[1].value, 502);
  EXPECT_EQ(got[2].value, 504);
  history_complete(got[1].row_id, BurnResult::success, "Finish", 0, "serial ok\n");
  ASSERT_TRUE(history_flush(kWaitMs));
  for (const BurnRecord &r : rows()) {
    SCOPED_TRACE(r.serial_value);
    EXPECT_EQ(r.operation, BurnOperation::serial);
    EXPECT_EQ(r.serial_rule, "lot-7");
    bool completed = r.id == got[1].row_id;
    EXPECT_EQ(r.result, completed ? BurnResult::success : BurnResult::error);
    EXPECT_EQ(r.cause, completed ? "Finish" : kSerialPlaceholderCause);
  }
  // The asynchronous form answers once, on the writer thread.
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> answers{0};
  std::atomic<bool> other_thread{false};
  std::atomic<int64_t> value{0};
  ASSERT_TRUE(history_reserve_serial(rule, start, [&](const SerialOutcome &outcome) {
    other_thread = std::this_thread::get_id() != caller;
    value = outcome.reservation.value;
    ++answers;
  }));
  ASSERT_TRUE(history_flush(kWaitMs));
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(value, 506);
}

// A caller that keeps its own account of its burns (zon-batch's report)
// hands in the times it noted, and the rows keep them exactly.
TEST_P(WriterEngineTest, TimesTheCallerNotedAreStoredAsGiven) {
  write_file(dir_ / "fw.bin", "image");
  BurnStart start = download_start(dir_ / "fw.bin");
  start.started_at = "2030-01-02T03:04:05.678Z";
  HistoryBurn *b = history_burn_begin(start);
  ASSERT_NE(b, nullptr);
  history_burn_end(b, BurnResult::success, "Finish", 0, "", "2030-01-02T03:04:09.001Z");
  SerialReservation reserved;
  std::string error;
  start.started_at = "2030-01-02T03:04:10.000Z";
  ASSERT_TRUE(history_reserve_serial_wait({"lot-8", 1, 1}, start, kWaitMs, &reserved, &error)) << error;
  history_complete(reserved.row_id, BurnResult::cancelled, "cancelled", -1, "", "2030-01-02T03:04:11.500Z");
  ASSERT_TRUE(history_flush(kWaitMs));
  std::vector<BurnRecord> all = rows();
  ASSERT_EQ(all.size(), 2u);
  // Newest first.
  EXPECT_EQ(all[0].started_at, "2030-01-02T03:04:10.000Z");
  EXPECT_EQ(all[0].ended_at, "2030-01-02T03:04:11.500Z");
  EXPECT_EQ(all[0].result, BurnResult::cancelled);
  EXPECT_EQ(all[1].started_at, "2030-01-02T03:04:05.678Z");
  EXPECT_EQ(all[1].ended_at, "2030-01-02T03:04:09.001Z");
}

INSTANTIATE_TEST_SUITE_P(Engines, WriterEngineTest,
                         ::testing::Values(HistoryEngine::sqlite, HistoryEngine::postgresql),
                         [](const ::testing::TestParamInfo<HistoryEngine> &info) {
                           return info.param == HistoryEngine::sqlite ? "sqlite" : "postgresql";
                         });

// --- faults ---

TEST_F(WriterTest, AReadOnlyDirectoryIsToldOnceAndTheRecordsWaitForIt) {
  std::string ro = dir_ / "ro";
  std::filesystem::create_directory(ro);
  MountGuard mounted;
  if (geteuid() == 0) {
    // Root writes through any mode: a read-only mount stops it.
    if (!mount_tmpfs(ro, "64k", true)) GTEST_SKIP() << "cannot mount a read-only tmpfs here";
    mounted.path = ro;
  } else {
    chmod(ro.c_str(), 0555);
  }
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> callback_on_writer{true};
  std::atomic<int> callbacks{0};
  history_set_notice_callback([&](const std::string &) {
    callback_on_writer = callback_on_writer && std::this_thread::get_id() != caller;
    ++callbacks;
  });
  start(sqlite_location(ro + "/history.db"));
  for (int i = 0; i < 3; ++i) burn("");
  ASSERT_TRUE(wait_until([] { return history_unwritten() == 3; }));
  SerialReservation reservation;
  std::string error;
  EXPECT_FALSE(history_reserve_serial_wait({"s", 1, 1}, download_start(""), kWaitMs, &reservation,
                                           &error));
  EXPECT_NE(error.find("unavailable"), std::string::npos) << error;
  // Several retries fail meanwhile; the trouble is still told once.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(notices_with(kUnavailable), 1);
  EXPECT_EQ(history_unwritten(), 3u);

  if (!mounted.path.empty()) {
    unmount(ro);
    mounted.path.clear();
  } else {
    chmod(ro.c_str(), 0755);
  }
  ASSERT_TRUE(history_flush(kWaitMs));
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(notices_with(kUnavailable), 1);
  EXPECT_EQ(notices_with(kWorksAgain), 1);
  EXPECT_EQ(callbacks, 2);
  EXPECT_TRUE(callback_on_writer);
}

TEST_F(WriterTest, AFileOfAnotherKindIsSetAsideAndANewOneStarted) {
  std::string garbage = random_bytes(10000);
  write_file(dir_ / "history.db", garbage);
  start(sqlite_location(dir_ / "history.db"));
  burn("");
  ASSERT_TRUE(history_flush(kWaitMs));
  EXPECT_EQ(rows().size(), 1u);
  std::string aside;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename();
    if (name.rfind("history.db.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos &&
        name.find("-shm") == std::string::npos) {
      aside = entry.path();
    }
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(read_file(aside), garbage);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_NE(notices()[0].find("set aside as " + aside), std::string::npos) << notices()[0];
}

TEST_F(WriterTest, AFullDiskKeepsTheRecordsUntilThereIsRoom) {
  std::string small = dir_ / "small";
  std::filesystem::create_directory(small);
  if (!mount_tmpfs(small, "1m")) GTEST_SKIP() << "a small tmpfs needs root (mount)";
  MountGuard mounted{small};
  start(sqlite_location(small + "/history.db"));
  burn("");
  ASSERT_TRUE(history_flush(kWaitMs));
  {
    std::ofstream filler(small + "/filler", std::ios::binary);
    std::string page(4096, 'f');
    while (filler.write(page.data(), std::streamsize(page.size()))) {
    }
  }
  // Records larger than what is left on the disk.
  for (int i = 0; i < 8; ++i) {
    HistoryBurn *b = history_burn_begin(download_start(""));
    history_burn_end(b, BurnResult::success, "Finish", 0, std::string(8000, 'o'));
  }
  ASSERT_TRUE(wait_until([this] { return notices_with(kUnavailable) == 1; }));
  EXPECT_GT(history_unwritten(), 0u);
  std::filesystem::remove(small + "/filler");
  ASSERT_TRUE(history_flush(kWaitMs));
  EXPECT_EQ(rows().size(), 9u);
  EXPECT_EQ(notices_with(kUnavailable), 1);
  EXPECT_EQ(notices_with(kWorksAgain), 1);
  history_stop(5000);  // lets go of the file before the disk goes
}

TEST_F(WriterTest, AServerStoppedWhileWritingLosesNothing) {
  PgTestServer &server = pg_test_server();
  if (!server.available()) GTEST_SKIP() << server.reason();
  start(server.new_database());
  for (int i = 0; i < 5; ++i) burn("");
  ASSERT_TRUE(history_flush(kWaitMs));
  std::vector<BurnRecord> before = rows();
  ASSERT_EQ(before.size(), 5u);

  ASSERT_TRUE(server.stop());
  for (int i = 0; i < 5; ++i) burn("", BurnResult::error, "while the server was down");
  ASSERT_TRUE(wait_until([this] { return notices_with(kUnavailable) == 1; }));
  EXPECT_EQ(history_unwritten(), 5u);
  ASSERT_TRUE(server.start());

  ASSERT_TRUE(history_flush(kWaitMs));
  std::vector<BurnRecord> after = rows();
  ASSERT_EQ(after.size(), 10u);
  // The first five are still there as they were, the others came after.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(after[5 + i].record_uid, before[i].record_uid);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(after[i].cause, "while the server was down");
  EXPECT_EQ(notices_with(kUnavailable), 1);
  EXPECT_EQ(notices_with(kWorksAgain), 1);
}

TEST_F(WriterTest, ADatabaseThatNeverComesBoundsFlushAndStop) {
  // A server socket that no server will ever open.
  HistoryLocation nowhere;
  nowhere.engine = HistoryEngine::postgresql;
  nowhere.target = "postgresql:///none?host=" + dir_.path() + "&port=1&connect_timeout=2";
  HistoryWriterOptions options = quick_retries();
  options.capacity = 4;
  start(nowhere, options);
  for (int i = 0; i < 6; ++i) burn("");
  ASSERT_TRUE(wait_until([this] { return told_lost() == 2; }));
  EXPECT_EQ(history_unwritten(), 4u);
  EXPECT_FALSE(history_flush(300));
  EXPECT_EQ(notices_with(kUnavailable), 1);
  EXPECT_EQ(history_stop(300), 4u);
  EXPECT_FALSE(history_running());
  EXPECT_EQ(history_burn_begin(download_start("")), nullptr);
}

}  // namespace
