// The operations of the simulated tool: memory reads, writes, erases and
// downloads, chip control, listing look-ups and the EVK firmware commands.
#pragma once

#include <string>

#include "device_store.h"
#include "sim_output.h"
#include "sim_words.h"

namespace zon_sim {

// Exit statuses of the simulator.
enum ExitStatus { kOk = 0, kFailed = 1, kUsage = 2 };

// Everything one run works on. `store` is opened on the addressed device.
struct RunContext {
  CommandWords command;
  Knobs knobs;
  DeviceStore store;
};

// The usage text, one string with line ends; its first line starts "Usage:".
std::string usage_text();

// Whether `op` names an operation we know (memory words included).
bool is_known_operation(const std::string& op);

// Runs the operation of `ctx.command` on `ctx.store`, printing its output.
// Result: an ExitStatus value. Main thread only (there is no other).
int run_operation(RunContext& ctx);

}  // namespace zon_sim
