// The automatic mode of a line station: while it is on, every EVK that is
// plugged in is burned once, as soon as it appears; unplugged and plugged in
// again, it is burned again. This unit decides which EVKs are new from the
// successive lists the USB scan leaves, and keeps the counters a station
// shows. No GTK, no device list: callers hand in copies. One thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An EVK as a list snapshot gives it.
struct PluggedEvk {
  uint32_t bus = 0;
  uint32_t device = 0;
  uint64_t plug_no = 0;  // EvkLink::plug_no: a new number for each plug-in
  std::string name;      // "Dev%d" then
  int dev_no = 0;        // that number
};

// What became of one EVK's last burn, for the station's list of EVKs.
struct StationEvk {
  PluggedEvk evk;
  bool running = false;
  bool passed = false;
  std::string last;      // the last result, e.g. "Success" or "Error (flash locked)"
};

class AutoStation {
 public:
  // The EVKs listed now. Returns those plugged in since the last call (and
  // not yet burned in this plug-in), in list order, and counts them burned;
  // forgets those no longer listed.
  std::vector<PluggedEvk> arrivals(const std::vector<PluggedEvk> &listed);

  // The burn of plug-in `plug_no` ended: `passed` when every job of it
  // succeeded; `last` says what was last to happen.
  void finished(uint64_t plug_no, bool passed, const std::string &last);

  // A new plug-in that was not burned (another window held its EVK):
  // counted as neither burned nor failed, and remembered as skipped so it
  // is not tried again in this plug-in.
  void skipped(const PluggedEvk &evk, const std::string &why);

  int burned() const { return burned_; }
  int passed() const { return passed_; }
  int failed() const { return failed_; }
  // The EVKs listed at the last call, with their last results.
  std::vector<StationEvk> evks() const;

 private:
  std::map<uint64_t, StationEvk> seen_;  // by plug_no: every plug-in handled
  std::vector<uint64_t> listed_;         // plug_nos of the last list, in order
  int burned_ = 0;
  int passed_ = 0;
  int failed_ = 0;
};
