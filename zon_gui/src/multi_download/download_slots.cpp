// Running-download count and the device lock; see download_slots.h.
#include "download_slots.h"

#include <mutex>

#include "device_lock.h"

namespace {
std::mutex count_mutex;
int running_downloads = 0;  // guarded by count_mutex
}  // namespace

bool download_slot_take() {
  std::lock_guard<std::mutex> guard(count_mutex);
  if (running_downloads == 0) {
    // dev_lock_try never blocks, so holding count_mutex here cannot stall
    // a thread that is only giving a slot back.
    if (!dev_lock_try()) return false;
    set_dev_mutex_use(DEV_USER_MULTI_DOWNLOAD);
  }
  ++running_downloads;
  return true;
}

void download_slot_give_back() {
  std::lock_guard<std::mutex> guard(count_mutex);
  if (running_downloads == 0) return;
  if (--running_downloads == 0) dev_lock_release();
}

int download_slot_count() {
  std::lock_guard<std::mutex> guard(count_mutex);
  return running_downloads;
}
