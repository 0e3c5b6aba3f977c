// zon_sim: a stand-in for the zon device tool. It behaves like a chip behind
// a burning EVK, keeps each device's memories in files so that writes persist
// between runs, and has fault knobs (environment variables) with which tests
// make it slow, fail, hang, flood or die. Installed beside zon_gui as "zon".
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_store.h"
#include "operations.h"
#include "sim_output.h"
#include "sim_words.h"

namespace {

using namespace zon_sim;

bool is_help_word(const std::string& word) {
  return word == "help" || word == "-h" || word == "--help";
}

// Chooses the device directory. Explicit -b/-d name it (and become the
// device that later commands without device words go to, as the variable
// viewer's write command carries none); without them the last named device
// is used, else the first of ZON_SIM_DEVICES, else "default".
int resolve_device(const std::string& root, const DeviceWords& device, std::string& key) {
  std::vector<std::pair<unsigned, unsigned>> present;
  const char* list = std::getenv("ZON_SIM_DEVICES");
  const bool listed = list != nullptr;
  if (listed && !parse_device_list(list, present)) {
    print_error(std::string("malformed ZON_SIM_DEVICES '") + list + "'");
    return kUsage;
  }
  auto exists = [&](unsigned bus, unsigned address) {
    if (!listed) return true;
    for (const auto& entry : present) {
      if (entry.first == bus && entry.second == address) return true;
    }
    return false;
  };
  auto key_of = [](unsigned bus, unsigned address) {
    return "bus" + std::to_string(bus) + "-dev" + std::to_string(address);
  };
  const std::string last_file = root + "/last_device";
  if (device.has_bus) {
    if (!exists(device.bus, device.address)) {
      print_error("no device on bus " + std::to_string(device.bus) + " address " +
                  std::to_string(device.address));
      return kFailed;
    }
    key = key_of(device.bus, device.address);
    const std::string temp = last_file + ".tmp" + std::to_string(getpid());
    if (FILE* out = std::fopen(temp.c_str(), "w")) {
      std::fprintf(out, "%u %u\n", device.bus, device.address);
      const bool ok = std::fclose(out) == 0;
      if (!ok || std::rename(temp.c_str(), last_file.c_str()) != 0) std::remove(temp.c_str());
    }
    return kOk;
  }
  unsigned bus = 0, address = 0;
  if (FILE* in = std::fopen(last_file.c_str(), "r")) {
    const bool read = std::fscanf(in, "%u %u", &bus, &address) == 2;
    std::fclose(in);
    if (read && exists(bus, address)) {
      key = key_of(bus, address);
      return kOk;
    }
  }
  if (listed) {
    if (present.empty()) {
      print_error("no device connected");
      return kFailed;
    }
    key = key_of(present[0].first, present[0].second);
    return kOk;
  }
  key = "default";
  return kOk;
}

[[noreturn]] void hang_forever() {
  print_line("waiting for the device ...");
  for (;;) pause();
}

void die_by_signal(int number) {
  std::fflush(stdout);
  // A stop signal would leave a stopped child that never exits, and the
  // window would wait for it for good; such numbers end with 128+N instead.
  const bool stops = number == SIGSTOP || number == SIGTSTP || number == SIGTTIN || number == SIGTTOU;
  if (!stops) {
    std::signal(number, SIG_DFL);
    std::raise(number);
  }
  // Signals that do not end a process (SIGCHLD, ...) fall through to here.
  std::_Exit(128 + number);
}

// Appends a mark of this run ("start" or "end", the process id, then
// `rest`) to the run log, when there is one; tests order runs by these marks.
void mark_run(const Knobs& knobs, const char* what, const std::string& rest) {
  if (knobs.run_log.empty()) return;
  const std::string error =
      append_log_line(knobs.run_log, std::string(what) + "\t" + std::to_string(getpid()) + "\t" + rest);
  if (!error.empty()) print_error(error);
}

// Does the whole run but the signal and exit knobs; `knobs` is filled first.
int run(int argc, char** argv, Knobs& knobs) {
  std::string knob_error;
  RunContext ctx;
  const std::vector<std::string> words(argv + 1, argv + argc);
  knobs = read_knobs(knob_error, device_knob_suffix(words));
  ctx.knobs = knobs;
  mark_run(ctx.knobs, "start", argument_line(argc, argv));
  if (!knob_error.empty()) {
    print_error(knob_error);
    return kUsage;
  }
  if (!ctx.knobs.args_log.empty()) {
    const std::string error = log_arguments(ctx.knobs.args_log, argc, argv);
    if (!error.empty()) print_error(error);
  }
  if (ctx.knobs.flood_mib > 0) return flood_output(ctx.knobs.flood_mib) ? kOk : kFailed;
  if (ctx.knobs.hang) hang_forever();

  if (!words.empty() && (is_help_word(words[0]) || (words.size() > 1 && is_help_word(words[1])))) {
    std::fputs(usage_text().c_str(), stdout);
    return kOk;
  }
  std::string error = split_command(words, ctx.command);
  if (!error.empty()) {
    print_error(error);
    std::fputs(usage_text().c_str(), stdout);
    return kUsage;
  }
  if (!is_known_chip(ctx.command.chip)) {
    print_error("unknown chip '" + ctx.command.chip + "'");
    return kUsage;
  }
  if (!is_known_operation(ctx.command.op)) {
    print_error("unknown operation '" + ctx.command.op + "'");
    return kUsage;
  }
  const std::string root = state_root_from_env();
  error = make_dirs(root);
  if (!error.empty()) {
    print_error(error);
    return kFailed;
  }
  std::string key;
  if (const int status = resolve_device(root, ctx.command.device, key)) return status;
  error = ctx.store.open(root, key);
  if (!error.empty()) {
    print_error(error);
    return kFailed;
  }
  if (ctx.knobs.long_line > 0) print_long_line(ctx.knobs.long_line);
  return run_operation(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  zon_sim::Knobs knobs;
  int status = run(argc, argv, knobs);
  std::fflush(stdout);
  if (knobs.signal_number > 0) {
    mark_run(knobs, "end", "signal\t" + std::to_string(knobs.signal_number));
    die_by_signal(knobs.signal_number);
  }
  if (knobs.exit_status >= 0) status = knobs.exit_status;
  mark_run(knobs, "end", "exit\t" + std::to_string(status));
  return status;
}
