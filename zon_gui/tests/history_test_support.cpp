// The history tests' scratch directories, sample records and PostgreSQL
// server.
#include "history_test_support.h"

#include "history_store.h"

#include <fcntl.h>
#include <glib.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace historytest {

namespace {

using Clock = std::chrono::steady_clock;

// Stops the program's server when the tests are over, also after a failure.
class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override;
};

// Null until a test first asks for the server; ServerEnvironment deletes it after the last test.
PgTestServer *the_server = nullptr;

void ServerEnvironment::TearDown() {
  delete the_server;
  the_server = nullptr;
}

// Registered when the program starts: gtest tears it down at its end.
::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// The newest installed PostgreSQL's programs, or empty.
std::string find_bin_dir() {
  std::string best;
  std::error_code ignored;
  // With an error_code the iterator does not throw when the directory is missing; the loop is
  // simply empty and the result stays "".
  for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    // Both programs must be executable, as a client-only installation may have the directory
    // without them. `best` ends in /bin, so its parent's name is the version: 16 beats 9, which a
    // text comparison would get wrong.
    std::string bin = entry.path().string() + "/bin";
    if (access((bin + "/postgres").c_str(), X_OK) == 0 &&
        access((bin + "/initdb").c_str(), X_OK) == 0) {
      // Version directories are numbers; compare them as numbers.
      if (best.empty() || atoi(entry.path().filename().c_str()) >
                              atoi(std::filesystem::path(best).parent_path().filename().c_str())) {
        best = bin;
      }
    }
  }
  return best;
}

// Starts `argv` with its output appended to `log`, as (uid, gid) when
// `switch_user`. The child dies with this process. Returns its pid or -1.
pid_t spawn(const std::vector<std::string> &argv, const std::string &log, bool switch_user,
            uid_t uid, gid_t gid) {
  // Built before fork, because allocating memory in the child would not be async-signal-safe. The
  // pointers refer to the strings in `argv`, which outlive the call, and execv needs the null at
  // the end.
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  // Opened before the change of user. O_CLOEXEC closes this descriptor at exec, while the copies
  // made by dup2 stay open as the child's output.
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (out < 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (switch_user && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    // Set after the change of user, which would clear it. SIGQUIT stops a
    // postgres server at once, and with it its own children.
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    // If the parent died before prctl took effect, no signal would ever come. The changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(125);
    dup2(out, 1);
    dup2(out, 2);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // execv returns only on failure. The exit codes tell the causes apart: 127 for this, 126 for
    // the change of user and 125 for a lost parent.
    execv(args[0], args.data());
    _exit(127);
  }
  close(out);
  return pid;
}

// Waits for `pid` at most `timeout_ms`; true with `status` when it ended.
bool wait_child(pid_t pid, int timeout_ms, int *status) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // WNOHANG returns 0 while the child still runs. Once the pid is returned the child has been
    // reaped, and its number may be used again by the system.
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    // An error from waitpid gives the same false as a timeout. The child is checked before the
    // clock, so even a timeout of zero looks once.
    if (done < 0 || Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returns at most the last 2000 bytes, enough for the closing error messages in a skip reason. A
// missing log gives an empty text.
std::string log_tail(const std::string &path) {
  std::string text = read_file(path);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/zon-history-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "cannot create a scratch directory";
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have taken write permission from the directory, which would stop remove_all from
  // emptying it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Starts the server on first use and keeps the outcome, including a failure, so later tests do not
// repeat a slow attempt. There is no lock, so it should be called from one thread.
PgTestServer &pg_test_server() {
  if (the_server == nullptr) {
    the_server = new PgTestServer;
    the_server->running_ = the_server->init();
  }
  return *the_server;
}

PgTestServer::PgTestServer() = default;

// Each failing step stores its explanation in `reason_`, which the tests print when they skip.
bool PgTestServer::init() {
  bin_dir_ = find_bin_dir();
  if (bin_dir_.empty()) {
    reason_ = "PostgreSQL is not installed (apt-get install postgresql); the server tests are skipped";
    return false;
  }
  char pattern[] = "/tmp/zon-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    reason_ = "cannot create the server's directory";
    return false;
  }
  // Set once the directory exists, because the destructor deletes whatever a non-empty `dir_`
  // names.
  dir_ = pattern;
  if (geteuid() == 0) {
    // PostgreSQL refuses to run as root.
    struct passwd *nobody = getpwnam("nobody");
    // mkdtemp gives access to the owner alone, so without the chown the server's user could not
    // enter the directory.
    if (nobody == nullptr || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      reason_ = "running as root and cannot hand the server's directory to the user nobody";
      return false;
    }
    as_other_user_ = true;
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
  }
  std::string log = dir_ + "/server.log";
  // Creates the superuser zon without a password, which the connection strings below depend on.
  // Flushing to disk is skipped because the data is thrown away.
  pid_t initdb = spawn({bin_dir_ + "/initdb", "-D", dir_ + "/data", "-U", "zon", "--auth=trust",
                        "-E", "UTF8", "--no-locale", "--no-sync"},
                       log, as_other_user_, uid_, gid_);
  int status = 0;
  if (initdb < 0 || !wait_child(initdb, 180000, &status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    if (initdb > 0) kill(initdb, SIGKILL), waitpid(initdb, &status, 0);
    reason_ = "initdb failed: " + log_tail(log);
    return false;
  }
  if (!start()) {
    reason_ = "the PostgreSQL server did not start: " + log_tail(log);
    return false;
  }
  return true;
}

bool PgTestServer::start() {
  // No TCP: the socket in the private directory is the only way in, so the
  // port number only names the socket file.
  pid_ = spawn({bin_dir_ + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-p", std::to_string(port_),
                "-c", "listen_addresses=", "-c", "fsync=off", "-c", "full_page_writes=off",
                "-c", "max_connections=40", "-c", "shared_buffers=16MB"},
               dir_ + "/server.log", as_other_user_, uid_, gid_);
  if (pid_ < 0) return false;
  // Waits up to a minute for the server to accept connections; on failure stop() ends whatever is
  // still running.
  if (wait_ready(60000)) return true;
  stop();
  return false;
}

bool PgTestServer::wait_ready(int timeout_ms) {
  // libpq takes a host that begins with a slash as the directory of the socket.
  std::string conninfo = "host=" + dir_ + " port=" + std::to_string(port_) + " dbname=postgres user=zon";
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (PQping(conninfo.c_str()) == PQPING_OK) return true;
    int status = 0;
    // A server that exits during startup is noticed within one turn instead of after the full
    // timeout. It is reaped here, so `pid_` is cleared to keep stop() from signalling a number
    // that may belong to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// True when the server was not running or ended after SIGINT or SIGQUIT, false when it had to be
// killed. Since `pid_` is reset, the destructor can call this again after a failed start.
bool PgTestServer::stop() {
  if (pid_ <= 0) return true;
  int status = 0;
  // Fast shutdown, then immediate, then a kill: never leave it behind.
  kill(pid_, SIGINT);
  bool ended = wait_child(pid_, 30000, &status);
  if (!ended) {
    kill(pid_, SIGQUIT);
    ended = wait_child(pid_, 10000, &status);
  }
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return ended;
}

PgTestServer::~PgTestServer() {
  // The server must be gone first, or it could still write into the directory while it is being
  // removed.
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// Meant for commands that return no rows: a SELECT ends with PGRES_TUPLES_OK and would count as a
// failure. PQconnectdb returns an object even when connecting fails, so PQfinish runs on both
// paths.
bool PgTestServer::run_sql(const std::string &database, const std::string &sql) {
  std::string conninfo =
      "host=" + dir_ + " port=" + std::to_string(port_) + " dbname=" + database + " user=zon";
  PGconn *conn = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult *result = PQexec(conn, sql.c_str());
    ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
    PQclear(result);
  } else {
    ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn);
  }
  PQfinish(conn);
  return ok;
}

HistoryLocation PgTestServer::new_database() {
  // The counter makes the name unique on this server, as in history_4711_2. It has only lower-case
  // letters, digits and underscores, so it needs no quoting in the SQL.
  std::string name = "history_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  // Connects to the postgres database because the new one does not exist yet. Nothing drops it
  // later; it goes away with the server's directory.
  EXPECT_TRUE(run_sql("postgres", "CREATE DATABASE " + name));
  return location_of(name);
}

HistoryLocation PgTestServer::location_of(const std::string &name) const {
  HistoryLocation location;
  location.engine = HistoryEngine::postgresql;
  // The socket directory contains slashes and so is passed as the host parameter, leaving the host
  // part of the URI empty.
  location.target = "postgresql:///" + name + "?host=" + dir_ + "&port=" + std::to_string(port_) +
                    "&user=zon";
  return location;
}

std::string minute(int n) {
  // Fixed times keep the tests repeatable: minute(3) is 180 seconds after minute(0). The sum is
  // scaled from seconds to microseconds in 64 bits, as the product far exceeds 32.
  return history_time_utc((int64_t(1767225600) + int64_t(n) * 60) * 1000000);
}

BurnRecord sample_record(const std::string &started_at, int bus, int address) {
  BurnRecord r;
  r.started_at = started_at;
  // The first 17 characters reach up to the colon after the minutes, so 2025-05-01T10:00:00.000Z
  // ends at 2025-05-01T10:00:59.999Z.
  r.ended_at = started_at.substr(0, 17) + "59.999Z";
  r.station = "bench-1";
  r.source = BurnSource::main;
  // The serial follows the address, so 21 gives SN-21; the filter test searches for exactly that.
  r.evk = {bus, address, 0x2e51, 0x4a61, "Vantor EVK", "SN-" + std::to_string(address)};
  r.chip = "QN40";
  r.operation = BurnOperation::download;
  r.address = "0x0";
  r.image_path = "/images/fw-" + std::to_string(bus) + ".bin";
  r.image_size = 4096;
  r.image_sha256 = std::string(64, 'a');
  r.result = BurnResult::success;
  r.cause = "Finish";
  r.exit_status = 0;
  r.output_tail = "[100%]\ndownload ok\n";
  return r;
}

HistoryLocation sqlite_location(const std::string &path) {
  HistoryLocation location;
  // The engine keeps the default of HistoryLocation, and the SQLite tests rely on that default
  // being sqlite.
  location.target = path;
  return location;
}

std::vector<BurnRecord> stored_rows(const HistoryLocation &where) {
  std::vector<BurnRecord> rows;
  StoreError error;
  // Opens in existing mode, so a history that was never written is reported as a failure and not
  // created empty.
  std::unique_ptr<HistoryStore> store = HistoryStore::open(where, StoreOpenMode::existing, &error);
  if (store == nullptr) {
    ADD_FAILURE() << "cannot open the history: " << error.message;
    return rows;
  }
  bool read = store->each(HistoryFilter{}, [&rows](const BurnRecord &row) {
    rows.push_back(row);
    return true;
  }, &error);
  if (!read) ADD_FAILURE() << "cannot read the history: " << error.message;
  // each() streams the newest start first; sorting by id gives the order in which the rows were
  // inserted.
  std::sort(rows.begin(), rows.end(),
            [](const BurnRecord &a, const BurnRecord &b) { return a.id < b.id; });
  return rows;
}

std::string read_file(const std::string &path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool can_mount() {
  // Evaluated once, since the process needs to leave the shared mount namespace only one time.
  // Marking the whole tree private keeps later mounts from spreading to the rest of the system.
  static const bool private_namespace =
      geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return private_namespace;
}

bool mount_tmpfs(const std::string &path, const char *size, bool read_only) {
  // The size limit gives a test a small disk that it can fill, and mode 0777 lets a process under
  // another user write there.
  std::string options = std::string("size=") + size + ",mode=0777";
  return can_mount() &&
         mount("tmpfs", path.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0;
}

// MNT_DETACH removes the mount from the tree at once, even while files on it are still open.
void unmount(const std::string &path) { umount2(path.c_str(), MNT_DETACH); }

}  // namespace historytest
