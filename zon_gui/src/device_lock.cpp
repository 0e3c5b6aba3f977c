// One-permit semaphore guarding the devices; see device_lock.h.
#include "device_lock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
std::mutex permit_mutex;
std::condition_variable permit_freed;
bool permit_taken = false;
std::atomic<int> use_dev_mutex{DEV_USER_NOBODY};
}  // namespace

void dev_lock_wait() {
  std::unique_lock<std::mutex> guard(permit_mutex);
  // The condition is tested again under the mutex after each wake, so a spurious wake, or another
  // taker getting in first, just means waiting on.
  permit_freed.wait(guard, [] { return !permit_taken; });
  permit_taken = true;
}

bool dev_lock_try() {
  std::lock_guard<std::mutex> guard(permit_mutex);
  if (permit_taken) return false;
  permit_taken = true;
  return true;
}

bool dev_lock_take_unless_busy() {
  // Only chooses between waiting and trying; both branches take the permit under permit_mutex, so
  // a code that changes meanwhile cannot admit two holders.
  int user = get_dev_mutex_use();
  if (user == DEV_USER_NOBODY || user == DEV_USER_SCAN) {
    dev_lock_wait();
    return true;
  }
  return dev_lock_try();
}

void dev_lock_release() {
  {
    std::lock_guard<std::mutex> guard(permit_mutex);
    permit_taken = false;
  }
  // One permit was freed, so one waiter is enough.
  permit_freed.notify_one();
}

bool dev_lock_is_held() {
  std::lock_guard<std::mutex> guard(permit_mutex);
  return permit_taken;
}

void set_dev_mutex_use(int code) { use_dev_mutex = code; }
int get_dev_mutex_use() { return use_dev_mutex; }
