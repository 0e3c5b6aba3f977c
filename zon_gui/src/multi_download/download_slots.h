// The count of download children running in all multi-download windows
// together, tied to the device lock: the first running child of all
// windows takes the lock (user code 2), the end of the last one gives it
// back, so the main window, the other windows' tools and the USB scan never
// talk to the devices while a download runs, and downloads of several
// devices and windows run together under one hold of the lock.
//
// Taking a slot never waits: when the lock is held by another user the
// caller retries later, so a scheduler thread stays free to hear Cancel and
// window close. Count and lock change together under one mutex, so a second
// window can never count itself in while the first is still without the
// lock. No GTK; any thread.
#pragma once

// Counts one more running download child. Returns true when it may start:
// a download already runs (the lock is held for all), or the lock was free
// and is now taken with user code 2. Returns false, counting nothing, when
// another user holds the lock.
bool download_slot_take();

// Counts one running download child less (one that download_slot_take let
// start); the last one gives the device lock back.
void download_slot_give_back();

// Download children running now, in all windows (for tests and benchmarks).
int download_slot_count();
