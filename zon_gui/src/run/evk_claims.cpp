// The claims table; see evk_claims.h. A handful of claims at most are held
// at a time, so a plain list under one mutex is the whole structure.
#include "evk_claims.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Keeps one process-wide list of the EVKs in use and refuses a claim that overlaps a held one.
// Taking a claim checks and adds under a single hold of claims_mutex, so two threads cannot both
// get the same EVK. A mere query gives an answer that may be out of date once the mutex is
// dropped. Giving a claim back removes its entry first and calls the hook after unlocking, so the
// hook may itself claim.
struct Claim {
  ClaimId id;
  ClaimHolder holder;
};

std::mutex claims_mutex;
std::vector<Claim> claims;  // guarded by claims_mutex
ClaimId last_id = 0;        // guarded by claims_mutex
// Atomic because a release reads it without holding claims_mutex.
std::atomic<void (*)()> release_hook{nullptr};

// Caller holds claims_mutex.
const Claim *overlapping(const ClaimTarget &target) {
  for (const Claim &claim : claims) {
    if (claim.holder.target.overlaps(target)) return &claim;
  }
  return nullptr;
}

}  // namespace

ClaimId evk_claim_try(const ClaimTarget &target, ClaimUser user, const std::string &owner,
                      ClaimHolder *in_the_way) {
  std::lock_guard<std::mutex> guard(claims_mutex);
  if (const Claim *held = overlapping(target)) {
    // Copied while the mutex is held; the pointer into the vector could dangle after another
    // thread's change.
    if (in_the_way != nullptr) *in_the_way = held->holder;
    return 0;
  }
  // Incremented before use, so the first id is 1 and 0 stays free to mean refused.
  ClaimId id = ++last_id;
  claims.push_back({id, ClaimHolder{user, owner.empty() ? claim_user_text(user) : owner, target}});
  return id;
}

void evk_claim_release(ClaimId id) {
  if (id == 0) return;
  bool released = false;
  {
    std::lock_guard<std::mutex> guard(claims_mutex);
    for (auto it = claims.begin(); it != claims.end(); ++it) {
      if (it->id == id) {
        claims.erase(it);
        released = true;
        break;
      }
    }
  }
  void (*hook)() = release_hook.load();
  // An unknown or already returned id leaves released false, so waiting users are not woken for
  // nothing.
  if (released && hook != nullptr) hook();
}

void evk_claims_set_release_hook(void (*hook)()) { release_hook = hook; }

bool evk_claim_in_the_way(const ClaimTarget &target, ClaimHolder *holder) {
  std::lock_guard<std::mutex> guard(claims_mutex);
  const Claim *held = overlapping(target);
  if (held != nullptr && holder != nullptr) *holder = held->holder;
  return held != nullptr;
}

size_t evk_claims_held() {
  std::lock_guard<std::mutex> guard(claims_mutex);
  return claims.size();
}

const char *claim_user_text(ClaimUser user) {
  switch (user) {
    case ClaimUser::kScan: return "a USB scan";
    case ClaimUser::kMainWindow: return "the main window";
    case ClaimUser::kMultiDownload: return "a multi-device download";
    case ClaimUser::kEvkUpgrade: return "the EVK upgrade";
    case ClaimUser::kVarViewer: return "the variable viewer";
    case ClaimUser::kBatch: return "a batch";
  }
  return "another command";
}
