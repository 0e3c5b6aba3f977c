// Benchmark (not a test) of the run path's ends: how long a run takes to
// end after Cancel when the tool has left a helper process holding its
// output (target: under 1 s), and after a tool's exit when such a helper
// keeps the pipe open (the grace, TOOL_RUN_OUTPUT_GRACE_MS). Each figure
// over 20 runs: minimum, median, maximum in milliseconds.
//   BUILD/zon_gui/bench_run_path [FAKE_TOOL]
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "run/tool_run.h"

namespace {

const int kRuns = 20;

struct Ended {
  bool done = false;
  gint64 at = 0;
};

const ToolRunHandlers kHandlers = {
    nullptr, nullptr, nullptr,
    [](ToolRun *, const RunEnd &, void *data) {
      auto *ended = static_cast<Ended *>(data);
      ended->done = true;
      ended->at = g_get_monotonic_time();
    },
};

void wait_until(const bool &flag) {
  while (!flag) g_main_context_iteration(nullptr, TRUE);
}

double ms_to_end_after_cancel(const std::string &tool) {
  std::string pid_file = std::string(g_get_tmp_dir()) + "/zon-bench-run-" + std::to_string(getpid());
  unlink(pid_file.c_str());
  ToolRunSetup setup;
  setup.argv = {tool, "helper_hang", pid_file};
  setup.target = ClaimTarget::one(1, 5);
  Ended ended;
  ToolRun *run = tool_run_start(setup, kHandlers, &ended);
  if (run == nullptr) return -1;
  while (!g_file_test(pid_file.c_str(), G_FILE_TEST_EXISTS)) g_main_context_iteration(nullptr, FALSE);
  gint64 cancelled = g_get_monotonic_time();
  tool_run_cancel(run);
  wait_until(ended.done);
  unlink(pid_file.c_str());
  return (ended.at - cancelled) / 1000.0;
}

double ms_to_end_after_exit(const std::string &tool) {
  ToolRunSetup setup;
  setup.argv = {tool, "orphan"};
  setup.target = ClaimTarget::one(1, 5);
  Ended ended;
  gint64 started = g_get_monotonic_time();
  if (tool_run_start(setup, kHandlers, &ended) == nullptr) return -1;
  wait_until(ended.done);
  return (ended.at - started) / 1000.0;
}

void print_row(const char *what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  printf("%-44s %8.1f %8.1f %8.1f\n", what, ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char **argv) {
  std::string tool = argc > 1 ? argv[1] : BENCH_FAKE_TOOL;
  g_log_set_handler(nullptr, G_LOG_LEVEL_MESSAGE, [](const gchar *, GLogLevelFlags, const gchar *,
                                                     gpointer) {}, nullptr);
  std::vector<double> cancel, grace;
  for (int i = 0; i < kRuns; ++i) cancel.push_back(ms_to_end_after_cancel(tool));
  for (int i = 0; i < 3; ++i) grace.push_back(ms_to_end_after_exit(tool));
  printf("%-44s %8s %8s %8s\n", "ms until the run ended", "min", "median", "max");
  print_row("Cancel, a helper holding the output", cancel);
  print_row("tool's own exit, a helper holding the output", grace);
  return 0;
}
