// The simulator's run log read back: one start mark per run (its process id
// and the words it was given) and one end mark (how it ended). Shared by the
// tests and benchmarks of the multi-device window, its scheduler and
// zon-batch; no GTest and no GTK here.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace simlog {

// One run of the simulator as its run log tells it.
struct SimRun {
  int pid = 0;
  unsigned bus = 0;
  unsigned device = 0;
  std::string file;  // the word after "-i"
  std::string addr;  // the word after "wf"
  std::vector<std::string> words;
  size_t start_mark = 0;  // position of its start mark in the log
  size_t end_mark = 0;    // position of its end mark, 0 when none
  std::string end;        // "exit\t0", "signal\t9", ... ("" without an end mark)

  bool is_serial() const { return file.empty(); }  // the serial number's write: bytes, no image
};

// The runs in the order of their start marks.
inline std::vector<SimRun> read_sim_runs(const std::string &run_log) {
  std::ifstream in(run_log);
  std::vector<SimRun> out;
  std::map<int, size_t> by_pid;
  std::string line;
  for (size_t mark = 1; std::getline(in, line); ++mark) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 2) continue;
    int pid = std::atoi(fields[1].c_str());
    if (fields[0] == "start") {
      SimRun run;
      run.pid = pid;
      run.start_mark = mark;
      run.words.assign(fields.begin() + 2, fields.end());
      for (size_t i = 0; i + 1 < run.words.size(); ++i) {
        const std::string &w = run.words[i];
        if (w == "-b") run.bus = static_cast<unsigned>(std::strtoul(run.words[i + 1].c_str(), nullptr, 10));
        if (w == "-d") run.device = static_cast<unsigned>(std::strtoul(run.words[i + 1].c_str(), nullptr, 10));
        if (w == "-i") run.file = run.words[i + 1];
        if (w == "wf") run.addr = run.words[i + 1];
      }
      by_pid[pid] = out.size();
      out.push_back(run);
    } else if (fields[0] == "end" && by_pid.count(pid) != 0) {
      SimRun &run = out[by_pid[pid]];
      run.end_mark = mark;
      run.end = fields.size() > 3 ? fields[2] + "\t" + fields[3] : "";
    }
  }
  return out;
}

}  // namespace simlog
