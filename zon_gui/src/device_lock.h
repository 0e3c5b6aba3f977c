// The device lock: held while a run of the tool or a USB enumeration talks to
// the devices, so two of them never overlap. It is a semaphore with one
// permit rather than an owner-bound mutex, because a main-window command takes
// it in a button handler and its child-exit handler gives it back later, and
// a download scheduler thread takes it while the main loop releases it.
//
// The user code says who took the lock most recently; it decides whether a
// new user waits for the lock or only tries it once.
#pragma once

enum DevLockUser {
  DEV_USER_NOBODY = -1,
  DEV_USER_SCAN = 0,
  DEV_USER_MAIN = 1,
  DEV_USER_MULTI_DOWNLOAD = 2,
  DEV_USER_EVK_UPGRADE = 3,
  DEV_USER_VAR_VIEWER = 4,
};

// Blocks until the permit is free, then takes it. Any thread.
void dev_lock_wait();
// Takes the permit when it is free; returns false at once when it is held.
bool dev_lock_try();
// Takes the permit by the rule the runner and the windows share: wait for it
// when its last user was a scan pass or nobody (a scan holds it for a few
// milliseconds), otherwise try once. Returns false, having taken nothing,
// when someone else's command holds it. The caller then writes its user code.
bool dev_lock_take_unless_busy();
// Gives the permit back; may be called on another thread than the taker.
// Releasing a free lock is ignored, so a double release cannot open it twice.
void dev_lock_release();
// True while someone holds the permit (for tests and diagnostics).
bool dev_lock_is_held();

void set_dev_mutex_use(int code);
int get_dev_mutex_use();
