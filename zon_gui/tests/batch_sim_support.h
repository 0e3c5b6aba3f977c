// Running the zon-batch program against simulated EVKs, for its end-to-end
// tests and its benchmark: a scratch folder, EVKs plugged into the umockdev
// testbed of this process (the program, started under the same preload,
// sees the same bus and hears its plug events), the program started with
// posix_spawn (never fork: the testbed's threads run) with its own
// environment and its output in files, bounded waits for its lines and its
// end, and the simulator's run log read back. No GTest here, so that the
// benchmark can use it too.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/child_process.h"
#include "sim_run_log.h"
#include "usb_testbed.h"

extern char **environ;

namespace batchtest {

constexpr unsigned kBus = 1;

inline UsbSimDevice evk_at(unsigned address) {
  return UsbSimDevice{kBus, address, 0x2E51, 0x4A61, "Vantor EVK", true};
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls `done` every 5 ms until it holds or `ms` have passed.
inline bool wait_until(const std::function<bool()> &done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A scratch folder, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/zon_batch_test.XXXXXX";
    if (g_mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~Scratch() {
    if (dir_.empty()) return;
    nftw(
        dir_.c_str(),
        [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  const std::string &dir() const { return dir_; }
  std::string at(const std::string &name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// One run of the simulator, from its run log.
using simlog::SimRun;

// The runs in the order of their start marks.
inline std::vector<SimRun> sim_runs(const std::string &run_log) { return simlog::read_sim_runs(run_log); }

inline std::vector<SimRun> runs_on(const std::vector<SimRun> &runs, unsigned device) {
  std::vector<SimRun> own;
  for (const SimRun &run : runs) {
    if (run.device == device) own.push_back(run);
  }
  return own;
}

// The program, started with the environment of this process plus
// `overrides` (an empty value empties a variable), standard input from
// /dev/null and standard output and error in files.
class BatchProcess {
 public:
  BatchProcess() = default;
  BatchProcess(const BatchProcess &) = delete;
  BatchProcess &operator=(const BatchProcess &) = delete;
  ~BatchProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  bool start(const std::vector<std::string> &argv,
             const std::map<std::string, std::string> &overrides, const std::string &out_path,
             const std::string &err_path) {
    out_path_ = out_path;
    err_path_ = err_path;
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      std::string name = text.substr(0, text.find('='));
      if (overrides.count(name) == 0) env.push_back(text);
    }
    for (const auto &pair : overrides) env.push_back(pair.first + "=" + pair.second);
    std::vector<char *> args, envp;
    for (const std::string &word : argv) args.push_back(const_cast<char *>(word.c_str()));
    args.push_back(nullptr);
    for (std::string &entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      fprintf(stderr, "cannot start %s: %s\n", args[0], strerror(rc));
      pid_ = 0;
    }
    ended_ = false;
    return rc == 0;
  }

  // Waits at most `ms` for the end; true with its exit status in *status
  // (-1 for a death by a signal).
  bool wait_exit(int ms, int *status) {
    if (pid_ <= 0) return false;
    if (!ended_) {
      int fd = child_exit_fd(pid_);
      if (fd >= 0) {
        pollfd watch{fd, POLLIN, 0};
        while (poll(&watch, 1, ms) < 0 && errno == EINTR) {
        }
        close(fd);
      } else {
        wait_until([this] { return child_has_ended(pid_, &wait_status_); }, ms);
      }
      pid_t got;
      while ((got = waitpid(pid_, &wait_status_, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (got != pid_) return false;
      ended_ = true;
    }
    *status = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
    return true;
  }

  void signal(int number) {
    if (pid_ > 0 && !ended_) kill(pid_, number);
  }

  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  bool ended_ = false;
  int wait_status_ = 0;
  std::string out_path_, err_path_;
};

}  // namespace batchtest
