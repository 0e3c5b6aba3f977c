// What the history's tests share: a scratch directory, records to store,
// and a real PostgreSQL server from Debian's package that a test program
// starts on first use (initdb and postgres in a temporary directory, its
// socket there, no TCP port) and stops and deletes when the program ends.
// As root the server runs as the user "nobody", since PostgreSQL refuses
// to run as root. Tests call pg_test_server() and skip (GTEST_SKIP) with
// its reason when it is not there.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "burn_record.h"
#include "history_location.h"

namespace historytest {

// A fresh directory under /tmp, removed with its contents when it goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class PgTestServer {
 public:
  // True once the server answers; false with reason() when it cannot be
  // had here (no package, initdb failed).
  bool available() const { return running_; }
  const std::string &reason() const { return reason_; }

  // A new, empty database on the server, as a postgresql:// location.
  HistoryLocation new_database();

  // The location of database `name` on this server.
  HistoryLocation location_of(const std::string &name) const;

  // Stops the server (fast shutdown) and waits for it; true when it ended.
  bool stop();
  // Starts it again on the same data and socket; true once it answers.
  bool start();

  ~PgTestServer();

 private:
  friend PgTestServer &pg_test_server();
  PgTestServer();
  bool init();
  bool wait_ready(int timeout_ms);
  bool run_sql(const std::string &database, const std::string &sql);

  std::string bin_dir_;
  std::string dir_;
  int port_ = 54329;
  pid_t pid_ = -1;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool as_other_user_ = false;
  bool running_ = false;
  std::string reason_;
  int databases_ = 0;
};

// The program's server, started on the first call.
PgTestServer &pg_test_server();

// A record of a download through EVK "bus:address", with distinct texts,
// started at `started_at` (stored form) and ended one second later.
BurnRecord sample_record(const std::string &started_at, int bus = 1, int address = 5);

// started_at of the `n`-th record of a sequence, one minute apart from
// 2026-01-01T00:00:00.000Z.
std::string minute(int n);

// The location of a SQLite file.
HistoryLocation sqlite_location(const std::string &path);

// Every burn stored at `where`, oldest first, as a separate reader sees
// them; a failed check and no rows when they cannot be read.
std::vector<BurnRecord> stored_rows(const HistoryLocation &where);

// Whole file, or empty when it cannot be read.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

// True when this process may mount file systems (a private mount namespace
// is then made on first use): root, outside a container that forbids it.
bool can_mount();
// Mounts a tmpfs of `size` ("256k") at `path`, read-only when asked.
bool mount_tmpfs(const std::string &path, const char *size, bool read_only = false);
void unmount(const std::string &path);

// Unmounts what was mounted at `path` when it goes, also after a failed
// assertion, so that the scratch directory around it can be removed.
struct MountGuard {
  std::string path;
  ~MountGuard() {
    if (!path.empty()) unmount(path);
  }
};

}  // namespace historytest
