// Which run talks to which EVK. Before a child of the tool talks to an EVK
// (and before a USB scan pass opens one to read its strings) its user claims
// the EVK by USB bus and address; a second claim of the same EVK is refused
// until the first is given back, so two children never talk to one board
// at the same time, whichever windows started them. A command that names no
// EVK may talk to any of them: it claims every EVK at once.
//
// Claims never wait: a user that finds its EVK taken either gives up with a
// message or waits for the release hook (tool_run.h does that on the main
// loop). No GTK; any thread.
#pragma once

#include <cstdint>
#include <string>

// Who holds a claim; it decides whether a second user waits or gives up
// (a scan pass is over within a second, a run may last minutes).
enum class ClaimUser {
  kScan,
  kMainWindow,
  kMultiDownload,
  kEvkUpgrade,
  kVarViewer,
  kBatch,
};

// What a claim covers: one EVK (bus and address) or every EVK.
struct ClaimTarget {
  bool every = false;
  uint32_t bus = 0;
  uint32_t device = 0;

  static ClaimTarget one(uint32_t bus, uint32_t device) { return {false, bus, device}; }
  static ClaimTarget all() { return {true, 0, 0}; }
  bool overlaps(const ClaimTarget &other) const {
    return every || other.every || (bus == other.bus && device == other.device);
  }
};

// A held claim, as a refused user learns of it.
struct ClaimHolder {
  ClaimUser user = ClaimUser::kScan;
  std::string owner;  // for messages: "the main window", "multi-device download 2", ...
  ClaimTarget target;
};

using ClaimId = uint64_t;  // 0 is never a claim

// Claims `target` for `user` when no held claim overlaps it. Returns the new
// claim's id, or 0 when one is in the way (then *in_the_way, when given,
// describes it). `owner` is kept for the messages of later refusals.
ClaimId evk_claim_try(const ClaimTarget &target, ClaimUser user, const std::string &owner,
                      ClaimHolder *in_the_way = nullptr);

// Gives a claim back (0 and an id already given back are ignored), then
// calls the release hook on this thread.
void evk_claim_release(ClaimId id);

// The hook called after every release, outside the claims' lock, on the
// releasing thread (the main loop or the USB scan thread). One hook for the
// process; null removes it.
void evk_claims_set_release_hook(void (*hook)());

// Whether a held claim overlaps `target` (*holder describes it). Any thread.
bool evk_claim_in_the_way(const ClaimTarget &target, ClaimHolder *holder = nullptr);

// Number of claims held now (for tests and the close of the program).
size_t evk_claims_held();

// The words "the main window", "a USB scan", ... for a user, the default
// owner text.
const char *claim_user_text(ClaimUser user);
