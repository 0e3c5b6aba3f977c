// zon-batch's run on the main loop; see batch_run.h.
//
// Three kinds of events drive it, all on the main loop: the USB scan's
// listener (posted from the scan thread) brings the list of EVKs, the
// scheduler's observer brings each job's progress and end, and the signal
// handlers bring interrupts. A burn is one EVK's jobs from one plug-in; at
// most one burn per USB place is in the scheduler at a time, so every event
// about a place belongs to the burn open there.
#include "batch_run.h"

#include <glib.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "batch_text.h"
#include "bounded_text.h"
#include "device_list.h"
#include "history/burn_recording.h"
#include "multi_download/auto_station.h"
#include "multi_download/device_choice.h"
#include "multi_download/mdl_scheduler.h"
#include "multi_download/station_plan.h"
#include "run/evk_claims.h"
#include "usb_scan.h"

namespace {

using Place = std::pair<uint32_t, uint32_t>;  // USB bus and address

// An EVK as the list showed it.
struct ListedEvk {
  PluggedEvk plugged;
  EvkIdentity identity;
};

// One EVK's burn.
struct Burn {
  BatchReportEvk report;
  uint64_t plug_no = 0;
  std::map<int, BurnRecord> records;  // by job number, as the history got them
  std::map<int, int> tenths_shown;    // by job number: the last progress line's tenth
};

struct Run {
  const BatchPlan *plan = nullptr;
  FILE *out = nullptr;
  GMainLoop *loop = nullptr;
  MdlScheduler *scheduler = nullptr;
  AutoStation station;
  std::vector<std::unique_ptr<Burn>> burns;
  std::map<Place, Burn *> open;            // the burn each place has in the scheduler
  std::map<Place, ListedEvk> deferred;     // --auto: a plug-in waiting for its place
  std::map<uint64_t, PluggedEvk> watched;  // --auto: the plug-ins burned, while listed
  std::vector<JobResult> results;
  bool listed = false;    // the first list was taken
  bool starting = false;  // the batch is being handed over: it cannot be over
  int interrupts = 0;
};

Run *current = nullptr;           // the run on the main loop, if any
int interrupts_before_start = 0;  // main thread
std::atomic<bool> list_posted{false};

Place place_of(uint32_t bus, uint32_t device) { return Place{bus, device}; }

std::string file_shown(const DlRequest &request) {
  gchar *name = g_path_get_basename(request.file.c_str());
  std::string shown = name;
  g_free(name);
  return shown;
}

void print_line(Run *run, const std::string &line) { fprintf(run->out, "%s\n", line.c_str()); }

std::vector<ListedEvk> list_now() {
  std::vector<ListedEvk> listed;
  DeviceListGuard guard(device_list_mutex());
  int position = 0;
  for (const EvkLink *node = evk_link != nullptr ? evk_link->next : nullptr; node != nullptr;
       node = node->next) {
    ListedEvk evk;
    ++position;
    evk.plugged = PluggedEvk{node->bus, node->device, node->plug_no,
                             "Dev" + std::to_string(position), position};
    evk.identity.bus = static_cast<int>(node->bus);
    evk.identity.address = static_cast<int>(node->device);
    evk.identity.vid = static_cast<int>(node->vid);
    evk.identity.pid = static_cast<int>(node->pid);
    evk.identity.product = node->product;
    evk.identity.serial = node->serial;
    listed.push_back(evk);
  }
  return listed;
}

bool chosen(const BatchPlan &plan, uint32_t bus, uint32_t device) {
  if (plan.devices.empty()) return true;
  for (const BatchDevice &wanted : plan.devices) {
    if (wanted.bus == bus && wanted.address == device) return true;
  }
  return false;
}

// Over when no burn is open (every job of every burn has been reported:
// the scheduler's own count follows only after its last report returns).
void check_end(Run *run) {
  if (run->starting || !run->open.empty()) return;
  bool over = run->interrupts > 0 || (!run->plan->automatic && run->listed);
  if (over) g_main_loop_quit(run->loop);
}

// Hands the jobs of one EVK to the scheduler. The burn is open before the
// push: the scheduler may report jobs (of an EVK that is gone) at once.
void begin_burn(Run *run, const ListedEvk &evk, bool gone) {
  const BatchPlan &plan = *run->plan;
  DownloadDevice device;
  device.bus = evk.plugged.bus;
  device.device = evk.plugged.device;
  device.dev_no = evk.plugged.dev_no;
  device.name = evk.plugged.name;
  device.gone = gone;
  copy_text(device.chip, plan.recipe.chip.c_str());
  std::vector<FileStamp> stamps;
  std::vector<std::string> digests;
  for (const FileFingerprint &image : plan.images) {
    stamps.push_back(image.stamp);
    digests.push_back(image.sha256_hex);
  }
  auto burn = std::make_unique<Burn>();
  burn->report.name = evk.plugged.name;
  burn->report.identity = evk.identity;
  burn->plug_no = evk.plugged.plug_no;
  run->open[place_of(device.bus, device.device)] = burn.get();
  run->burns.push_back(std::move(burn));
  mdl_scheduler_push_batch(run->scheduler,
                           station_requests(plan.recipe, device, plan.unlock, stamps, digests));
}

// The one batch without --auto: the EVKs of the first list, or the chosen
// ones in the order given.
void begin_batch(Run *run, const std::vector<ListedEvk> &listed) {
  const BatchPlan &plan = *run->plan;
  if (plan.devices.empty()) {
    for (const ListedEvk &evk : listed) begin_burn(run, evk, false);
  } else {
    std::map<Place, bool> taken;
    for (const BatchDevice &wanted : plan.devices) {
      Place place = place_of(wanted.bus, wanted.address);
      if (taken[place]) continue;
      taken[place] = true;
      const ListedEvk *found = nullptr;
      for (const ListedEvk &evk : listed) {
        if (evk.plugged.bus == wanted.bus && evk.plugged.device == wanted.address) found = &evk;
      }
      if (found != nullptr) {
        begin_burn(run, *found, false);
        continue;
      }
      fprintf(stderr, "zon-batch: no EVK at %u:%u\n", wanted.bus, wanted.address);
      ListedEvk absent;
      absent.plugged.bus = wanted.bus;
      absent.plugged.device = wanted.address;
      absent.plugged.name =
          "EVK " + std::to_string(wanted.bus) + ":" + std::to_string(wanted.address);
      absent.identity.bus = static_cast<int>(wanted.bus);
      absent.identity.address = static_cast<int>(wanted.address);
      begin_burn(run, absent, true);
    }
  }
  if (run->burns.empty()) fprintf(stderr, "zon-batch: no EVK connected; nothing burned\n");
}

// --auto: each plug-in not seen before is burned, unless another user in
// this process holds its EVK; a plug-in whose place still has a burn open
// (unplugged and plugged in again meanwhile) waits for it.
void take_arrivals(Run *run, const std::vector<ListedEvk> &listed) {
  std::vector<PluggedEvk> plugged;
  std::map<uint64_t, const ListedEvk *> by_plug;
  for (const ListedEvk &evk : listed) {
    plugged.push_back(evk.plugged);
    by_plug[evk.plugged.plug_no] = &evk;
  }
  // An operator unplugs an EVK to plug in the next board: say it was seen.
  for (auto it = run->watched.begin(); it != run->watched.end();) {
    if (by_plug.count(it->first) != 0) {
      ++it;
      continue;
    }
    const PluggedEvk &gone = it->second;
    print_line(run, batch_evk_line(gone.name, gone.bus, gone.device, "unplugged"));
    it = run->watched.erase(it);
  }
  for (auto it = run->deferred.begin(); it != run->deferred.end();) {
    it = by_plug.count(it->second.plugged.plug_no) ? std::next(it) : run->deferred.erase(it);
  }
  for (const PluggedEvk &arrival : run->station.arrivals(plugged)) {
    const ListedEvk &evk = *by_plug[arrival.plug_no];
    if (!chosen(*run->plan, arrival.bus, arrival.device)) {
      run->station.skipped(arrival, "not chosen");
      continue;
    }
    ClaimHolder holder;
    bool held = evk_claim_in_the_way(ClaimTarget::one(arrival.bus, arrival.device), &holder) &&
                holder.user != ClaimUser::kScan && holder.user != ClaimUser::kBatch;
    if (held) {
      fprintf(stderr, "zon-batch: %s %u:%u is in use by %s; not burned\n", arrival.name.c_str(),
              arrival.bus, arrival.device, holder.owner.c_str());
      run->station.skipped(arrival, "in use by " + holder.owner);
      continue;
    }
    print_line(run, batch_evk_line(arrival.name, arrival.bus, arrival.device, "plugged in"));
    run->watched[arrival.plug_no] = arrival;
    Place place = place_of(arrival.bus, arrival.device);
    if (run->open.count(place) != 0) {
      run->deferred[place] = evk;
    } else {
      begin_burn(run, evk, false);
    }
  }
}

void take_list(Run *run) {
  if (run->interrupts > 0) return;
  std::vector<ListedEvk> listed = list_now();
  if (run->plan->automatic) {
    run->listed = true;
    take_arrivals(run, listed);
    return;
  }
  // Later lists only keep the device list current (a job whose EVK is gone
  // ends as such).
  if (run->listed) return;
  run->listed = true;
  run->starting = true;
  begin_batch(run, listed);
  run->starting = false;
  check_end(run);
}

gboolean list_arrived(gpointer) {
  list_posted = false;
  if (current != nullptr) take_list(current);
  return G_SOURCE_REMOVE;
}

// The scan thread's listener: one post to the main loop at a time, taken
// back before the list is read, so no change is missed.
void scan_changed() {
  if (!list_posted.exchange(true)) g_idle_add(list_arrived, nullptr);
}

Burn *burn_at(Run *run, const DlRequest &request) {
  auto found = run->open.find(place_of(request.bus, request.device));
  return found != run->open.end() ? found->second : nullptr;
}

// --- the scheduler's events ---

void job_progress(Run *run, const DlRequest &request, int percent) {
  Burn *burn = burn_at(run, request);
  if (burn == nullptr) return;
  // A line per tenth: a tool that prints every percent would drown the
  // lines of sixteen EVKs burning side by side.
  int &shown = burn->tenths_shown[request.item_no];
  if (percent / 10 <= shown) return;
  shown = percent / 10;
  print_line(run, batch_progress_line(request, file_shown(request), percent));
}

void job_recorded(Run *run, const DlRequest &request, const BurnRecord &record) {
  if (Burn *burn = burn_at(run, request)) burn->records[request.item_no] = record;
}

void job_ended(Run *run, const DlRequest &request, const JobResult &result) {
  run->results.push_back(result);
  print_line(run, batch_end_line(request, file_shown(request), result));
}

void device_done(Run *run, uint32_t bus, uint32_t device, const std::vector<JobResult> &results) {
  Place place = place_of(bus, device);
  auto found = run->open.find(place);
  if (found == run->open.end()) return;
  Burn *burn = found->second;
  run->open.erase(found);
  for (const auto &job : burn->records) burn->report.jobs.push_back(job.second);
  bool passed = !results.empty();
  for (const JobResult &result : results) passed &= result.outcome == JobOutcome::kSuccess;
  run->station.finished(burn->plug_no, passed,
                        results.empty() ? std::string() : batch_result_word(results.back()));
  auto waiting = run->deferred.find(place);
  if (waiting != run->deferred.end()) {
    ListedEvk next = waiting->second;
    run->deferred.erase(waiting);
    begin_burn(run, next, false);
  }
  check_end(run);
}

MdlObserver own_observer(Run *run) {
  MdlObserver observer;
  observer.progress = [run](const DlRequest &r, int percent) { job_progress(run, r, percent); };
  observer.job_ended = [run](const DlRequest &r, const JobResult &result, const RunEnd &) {
    job_ended(run, r, result);
  };
  observer.device_done = [run](uint32_t bus, uint32_t device,
                               const std::vector<JobResult> &results) {
    device_done(run, bus, device, results);
  };
  return observer;
}

}  // namespace

BatchOutcome batch_run(const BatchPlan &plan, FILE *out) {
  Run run;
  run.plan = &plan;
  run.out = out;
  run.interrupts = interrupts_before_start;
  run.loop = g_main_loop_new(nullptr, FALSE);
  run.scheduler = mdl_scheduler_start(plan.tool.c_str(), "zon-batch", ClaimUser::kBatch);
  // The history's part comes first, so a job's record is kept before its
  // end is handled.
  BurnRecording recording = burn_recording(
      BurnSource::batch,
      [&run](const DlRequest &r, const BurnRecord &record) { job_recorded(&run, r, record); });
  mdl_scheduler_set_observer(run.scheduler, observer_pair(recording.observer, own_observer(&run)));
  mdl_scheduler_set_serial_source(run.scheduler, recording.serial_source);

  current = &run;
  if (run.interrupts == 0) {
    usb_scan_set_listener(scan_changed);
    dev_scan_init();
    g_main_loop_run(run.loop);
    usb_scan_set_listener(nullptr);
  }
  current = nullptr;
  mdl_scheduler_stop(run.scheduler);
  g_main_loop_unref(run.loop);

  BatchOutcome outcome;
  outcome.results = std::move(run.results);
  for (const auto &burn : run.burns) outcome.evks.push_back(burn->report);
  outcome.interrupted = run.interrupts > 0;
  return outcome;
}

void batch_run_interrupt() {
  Run *run = current;
  if (run == nullptr) {
    ++interrupts_before_start;
    return;
  }
  ++run->interrupts;
  if (run->interrupts == 1) {
    run->deferred.clear();
    fprintf(stderr,
            "zon-batch: interrupted: nothing new starts, the running burns finish "
            "(interrupt again to stop them)\n");
    mdl_scheduler_cancel_waiting(run->scheduler);
  } else if (run->interrupts == 2) {
    fprintf(stderr, "zon-batch: interrupted again: stopping the running burns\n");
    mdl_scheduler_cancel(run->scheduler);
  }
  check_end(run);
}

int batch_exit_status(const BatchOutcome &outcome) {
  if (outcome.results.empty()) return BATCH_EXIT_SOME_FAILED;
  for (const JobResult &result : outcome.results) {
    if (result.outcome != JobOutcome::kSuccess) return BATCH_EXIT_SOME_FAILED;
  }
  return BATCH_EXIT_ALL_SUCCEEDED;
}
