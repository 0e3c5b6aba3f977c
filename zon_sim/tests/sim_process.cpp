// Child-process helper of the simulator tests.
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

// Starts the simulator with fork and execve, collects its standard output through a pipe, and
// turns its wait status into an Outcome. read_line and finish share pending_, so bytes that
// arrived after a requested line are kept for the next call. Once reaped_ is set, waitpid has
// collected the child and its pid must not be signalled or waited for again.
extern char** environ;

namespace sim_test {

SimChild::SimChild(const std::vector<std::string>& args, const Env& env) {
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the simulator; the copy that dup2 puts on
  // standard output does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Build everything before fork: the child only calls async-signal-safe code.
  std::vector<std::string> env_words;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "ZON_SIM_", 8) != 0) env_words.emplace_back(*entry);
  }
  for (const auto& pair : env) env_words.push_back(pair.first + "=" + pair.second);
  std::vector<char*> envp;
  // These pointers reach into the strings, so env_words must be complete by now: growing it could
  // move them.
  for (auto& word : env_words) envp.push_back(word.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{ZON_SIM_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent has to drop its write end, or read would never report the end of the output.
  close(fds[1]);
  fd_ = fds[0];
}

SimChild::~SimChild() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool SimChild::read_line(std::string& line, int timeout_ms) {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    struct pollfd wait_for{fd_, POLLIN, 0};
    if (poll(&wait_for, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

bool SimChild::running() {
  if (reaped_) return false;
  const pid_t done = waitpid(pid_, &wait_status_, WNOHANG);
  if (done == pid_) reaped_ = true;
  return !reaped_;
}

void SimChild::kill_now() {
  if (!reaped_) kill(pid_, SIGKILL);
}

Outcome SimChild::finish() {
  Outcome outcome;
  outcome.out = pending_;
  pending_.clear();
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd_, buffer, sizeof buffer)) > 0) outcome.out.append(buffer, static_cast<size_t>(got));
  // Waiting comes after the pipe is drained, because a child blocked on a full pipe could not
  // exit.
  if (!reaped_) {
    waitpid(pid_, &wait_status_, 0);
    reaped_ = true;
  }
  outcome.exited = WIFEXITED(wait_status_);
  if (outcome.exited) outcome.status = WEXITSTATUS(wait_status_);
  if (WIFSIGNALED(wait_status_)) outcome.signal_number = WTERMSIG(wait_status_);
  return outcome;
}

Outcome run_sim(const std::vector<std::string>& args, const Env& env) {
  SimChild child(args, env);
  return child.finish();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace sim_test
