// Output of the simulator and its fault knobs. The window reads our standard
// output through a pipe, so every line is flushed as soon as it is complete;
// percentage lines ("[ 45%]") stand on lines of their own.
#pragma once

#include <cstdint>
#include <string>

namespace zon_sim {

// Fault knobs read from the environment (names in README.md).
struct Knobs {
  unsigned slow_ms = 0;        // ZON_SIM_SLOW_MS: pause after each percentage line
  int fail_at = -1;            // ZON_SIM_FAIL_AT: fail once progress reaches this
  int exit_status = -1;        // ZON_SIM_EXIT: status to exit with after the work
  int signal_number = 0;       // ZON_SIM_SIGNAL: die by this signal after the work
  bool hang = false;           // ZON_SIM_HANG: print one line, then wait forever
  uint64_t long_line = 0;      // ZON_SIM_LONG_LINE: length of one extra line
  double flood_mib = 0;        // ZON_SIM_FLOOD_MIB: MiB of 80-character lines
  std::string args_log;        // ZON_SIM_ARGS_LOG: file that collects argv lines
  std::string run_log;         // ZON_SIM_RUN_LOG: file that collects start/end marks
};

// Reads the knobs. For each knob NAME, NAME + `device_suffix` (for example
// ZON_SIM_FAIL_AT_1_7 with the suffix "_1_7", see device_knob_suffix) takes
// the place of NAME when it is set, so one device of several can be made
// slow, failing or hung. A malformed value is reported in `error` (the name
// of the variable read and its text).
Knobs read_knobs(std::string& error, const std::string& device_suffix = "");

// Prints `text` and a line end, then flushes.
void print_line(const std::string& text);

// Prints "[ERROR] " + text as a line.
void print_error(const std::string& text);

// The argument words argv[1..] joined by tabs, for the logs.
std::string argument_line(int argc, char** argv);

// Appends the argument words (tab-separated, one line) to `path` with a
// single append write, so parallel runs do not interleave. Result: "" or error.
std::string log_arguments(const std::string& path, int argc, char** argv);

// Appends `line` (a line end is added) to `path` with a single append write,
// so the lines of parallel runs never interleave. Result: "" or the error.
std::string append_log_line(const std::string& path, const std::string& line);

// Writes `mib` MiB of 80-byte lines (79 characters and a line end) straight to
// standard output in large blocks. Result: false when the write failed.
bool flood_output(double mib);

// Prints one line of `length` characters (letters, so it never reads as a
// percentage or variable line).
void print_long_line(uint64_t length);

// Percentage lines for one operation: one line at every 5 % step crossed.
class Progress {
 public:
  explicit Progress(const Knobs& knobs) : knobs_(knobs) {}

  // Reports `done` of `total` units. Prints the newly reached steps and sleeps
  // the slow knob after each. Result: false when the fail knob fired (its
  // "[ERROR]" line is printed); the caller stops the work then.
  bool update(uint64_t done, uint64_t total);

 private:
  const Knobs& knobs_;
  int printed_ = 0;  // highest percentage printed so far
};

}  // namespace zon_sim
