// The automatic mode's plug-in rule and counters; see auto_station.h.
#include "auto_station.h"

#include <algorithm>

std::vector<PluggedEvk> AutoStation::arrivals(const std::vector<PluggedEvk> &listed) {
  std::vector<PluggedEvk> fresh;
  std::vector<uint64_t> now;
  for (const PluggedEvk &evk : listed) {
    now.push_back(evk.plug_no);
    auto known = seen_.find(evk.plug_no);
    if (known != seen_.end()) {
      known->second.evk.name = evk.name;  // its number may change as others go
      continue;
    }
    StationEvk station;
    station.evk = evk;
    station.running = true;
    seen_[evk.plug_no] = station;
    fresh.push_back(evk);
    ++burned_;
  }
  // A plug-in that is gone is forgotten, unless its burn still runs: its
  // end must still count.
  for (auto it = seen_.begin(); it != seen_.end();) {
    bool listed_now = std::find(now.begin(), now.end(), it->first) != now.end();
    if (!listed_now && !it->second.running) {
      it = seen_.erase(it);
    } else {
      ++it;
    }
  }
  listed_ = now;
  return fresh;
}

void AutoStation::finished(uint64_t plug_no, bool passed, const std::string &last) {
  auto it = seen_.find(plug_no);
  if (it == seen_.end() || !it->second.running) return;
  it->second.running = false;
  it->second.passed = passed;
  it->second.last = last;
  ++(passed ? passed_ : failed_);
}

void AutoStation::skipped(const PluggedEvk &evk, const std::string &why) {
  auto it = seen_.find(evk.plug_no);
  if (it == seen_.end()) return;
  if (it->second.running) --burned_;
  it->second.running = false;
  it->second.last = why;
}

std::vector<StationEvk> AutoStation::evks() const {
  std::vector<StationEvk> out;
  for (uint64_t plug_no : listed_) {
    auto it = seen_.find(plug_no);
    if (it != seen_.end()) out.push_back(it->second);
  }
  return out;
}
