// Runs the built simulator as a child process for the tests: a fresh
// environment without inherited ZON_SIM_* knobs, standard output on a pipe,
// the exit status or the signal that ended it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sim_test {

using Env = std::map<std::string, std::string>;

struct Outcome {
  std::string out;         // everything written to standard output
  bool exited = false;     // ended by exit()
  int status = -1;         // exit status when `exited`
  int signal_number = 0;   // signal that ended it otherwise
};

// A started simulator whose output is read by the caller.
class SimChild {
 public:
  // Starts the simulator with `args` (argv[1..]) and `env` added to a cleaned
  // environment. Aborts the test on failure to start.
  SimChild(const std::vector<std::string>& args, const Env& env);
  ~SimChild();

  // Reads one line (without its end) waiting at most `timeout_ms`.
  // Result: false on end of output or timeout.
  bool read_line(std::string& line, int timeout_ms);

  // Whether the child still runs.
  bool running();

  // Reads the rest of the output and waits for the end.
  Outcome finish();

  // Sends SIGKILL (the window's Cancel); finish() then reports it.
  void kill_now();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int wait_status_ = 0;
};

// Runs to the end and returns the outcome.
Outcome run_sim(const std::vector<std::string>& args, const Env& env);

// The lines of `text`, without line ends.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace sim_test
