// Line output, fault knobs and percentage lines of the simulator.
#include "sim_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace zon_sim {
namespace {

// The text of knob `name` for this run: the per-device variable when it is
// set, else the plain one; `used` receives the variable's name for messages.
// An empty variable counts as unset, so that a caller can switch a knob off
// by emptying it instead of removing it from its environment.
const char* knob_text(const char* name, const std::string& suffix, std::string& used) {
  if (!suffix.empty()) {
    // `used` is set before the variable is looked up and again before the fall-back, so a message
    // names the variable whose text was returned.
    used = std::string(name) + suffix;
    const char* text = std::getenv(used.c_str());
    if (text != nullptr && *text != '\0') return text;
  }
  used = name;
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// True means `out` holds a number from 0 to `limit`. An unset variable gives false and leaves
// `error` alone; a malformed one gives false and fills it. `out` is untouched in both cases, so
// the caller keeps its default.
bool read_env_number(const char* name, const std::string& suffix, uint64_t limit,
                     uint64_t& out, std::string& error) {
  std::string used;
  const char* text = knob_text(name, suffix, used);
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps the value around, hence the explicit test for it. Text
  // without digits leaves `end` at its start, where the character is not the terminator.
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > limit) {
    error = std::string("bad value '") + text + "' for " + used;
    return false;
  }
  out = value;
  return true;
}

}  // namespace

Knobs read_knobs(std::string& error, const std::string& suffix) {
  Knobs knobs;
  uint64_t value = 0;
  if (read_env_number("ZON_SIM_SLOW_MS", suffix, 600000, value, error)) knobs.slow_ms = static_cast<unsigned>(value);
  if (read_env_number("ZON_SIM_FAIL_AT", suffix, 100, value, error)) knobs.fail_at = static_cast<int>(value);
  if (read_env_number("ZON_SIM_EXIT", suffix, 255, value, error)) knobs.exit_status = static_cast<int>(value);
  if (read_env_number("ZON_SIM_SIGNAL", suffix, 64, value, error)) knobs.signal_number = static_cast<int>(value);
  if (read_env_number("ZON_SIM_LONG_LINE", suffix, 1ULL << 26, value, error)) knobs.long_line = value;
  std::string used;
  const char* hang = knob_text("ZON_SIM_HANG", suffix, used);
  // Text other than "0" switches this on, even a word such as "no".
  knobs.hang = hang && *hang && std::strcmp(hang, "0") != 0;
  const char* flood = knob_text("ZON_SIM_FLOOD_MIB", suffix, used);
  if (flood && *flood) {
    char* end = nullptr;
    knobs.flood_mib = std::strtod(flood, &end);
    // The negated comparison also catches NaN, which strtod can return and which fails every
    // ordered comparison; infinity falls to the upper bound.
    if (*end != '\0' || !(knobs.flood_mib >= 0) || knobs.flood_mib > 65536) {
      error = std::string("bad value '") + flood + "' for " + used;
      knobs.flood_mib = 0;
    }
  }
  if (const char* log = knob_text("ZON_SIM_ARGS_LOG", suffix, used)) knobs.args_log = log;
  if (const char* log = knob_text("ZON_SIM_RUN_LOG", suffix, used)) knobs.run_log = log;
  return knobs;
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_error(const std::string& text) { print_line("[ERROR] " + text); }

std::string append_log_line(const std::string& path, const std::string& line) {
  const std::string whole = line + '\n';
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
  // O_APPEND places each write at the end of the file, so the line and its end must go out
  // together. A short write is reported, not continued, because the rest could land behind another
  // run's line.
  const ssize_t written = write(fd, whole.data(), whole.size());
  close(fd);
  if (written != static_cast<ssize_t>(whole.size())) return "cannot write " + path;
  return "";
}

std::string argument_line(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    line += argv[i];
  }
  return line;
}

std::string log_arguments(const std::string& path, int argc, char** argv) {
  return append_log_line(path, argument_line(argc, argv));
}

// `mib` must not be negative, since it is cast to an unsigned type; read_knobs keeps it within 0
// to 65536. The line count rounds up: 1 MiB is 1048576 bytes, which gives 13108 lines, sent as
// blocks of 8192 and 4916.
bool flood_output(double mib) {
  constexpr size_t kLine = 80;
  constexpr size_t kLinesPerBlock = 8192;
  const uint64_t total_bytes = static_cast<uint64_t>(mib * 1048576.0);
  const uint64_t lines = (total_bytes + kLine - 1) / kLine;
  std::vector<char> block(kLine * kLinesPerBlock);
  for (size_t i = 0; i < kLinesPerBlock; ++i) {
    char* row = &block[i * kLine];
    std::memset(row, 'f', kLine - 1);
    std::memcpy(row, "flood line ", 11);
    row[kLine - 1] = '\n';
  }
  // The writes below bypass stdio, so text still in its buffer would otherwise appear after the
  // flood.
  std::fflush(stdout);
  uint64_t left = lines;
  while (left > 0) {
    const size_t count = left < kLinesPerBlock ? static_cast<size_t>(left) : kLinesPerBlock;
    size_t bytes = count * kLine;
    const char* at = block.data();
    // A pipe may take only part of a block; `at` and `bytes` carry on from where the last write
    // stopped.
    while (bytes > 0) {
      const ssize_t written = write(STDOUT_FILENO, at, bytes);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      at += written;
      bytes -= static_cast<size_t>(written);
    }
    left -= count;
  }
  return true;
}

void print_long_line(uint64_t length) {
  std::string line(static_cast<size_t>(length), 'a');
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  print_line(line);
}

bool Progress::update(uint64_t done, uint64_t total) {
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  // This test comes before the printing, so a failing call prints none of the steps it crossed.
  // With fail_at 50, a jump from 40 to 55 gives just the error line for 55%. A fail_at of 0 fires
  // on the first call.
  if (knobs_.fail_at >= 0 && percent >= knobs_.fail_at) {
    print_error("simulated failure at " + std::to_string(percent) + "%");
    return false;
  }
  // One call can cross several steps: 3 of 20 units is 15%, which prints 5, 10 and 15. At 13% it
  // stops at 10, and a repeated call with the same count prints nothing.
  while (printed_ + 5 <= percent) {
    printed_ += 5;
    char text[16];
    std::snprintf(text, sizeof text, "[%3d%%]", printed_);
    print_line(text);
    if (knobs_.slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(knobs_.slow_ms));
  }
  return true;
}

}  // namespace zon_sim
