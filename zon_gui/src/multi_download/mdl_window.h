// The multi-device download windows: up to three at a time, each with its
// item table (start address and image file per row), its device choice and
// its own download scheduler. Other modules only open a window and clear the
// records at start-up; everything else is the windows' own business.
#pragma once

#include <string>
#include <vector>

// Opens a multi-device download window in the first free of the three
// slots; does nothing when three are open. Main thread (the Tool menu).
void mdl_init();

// Marks record n (0..2) free, or all three for any other n. Start-up calls
// it once for all records before any window can open. Main thread.
void mdl_info_clear(int n);

// The windows whose batch runs now, named as their EVK claims name them
// ("multi-device download 2"). Main thread.
std::vector<std::string> mdl_running_batches();

// Cancels the batch of every window, as its Cancel button does. Main
// thread.
void mdl_cancel_all();

// The "unlock first" switch of the download windows: one setting for all
// of them, remembered with the window's settings. A window opens with it
// and a toggle changes it. Main thread.
bool mdl_unlock_first();
void mdl_set_unlock_first(bool on);

// The recipe last opened or saved in window slot n (0..2), reopened when a
// window opens in that slot; remembered with the window's settings. Main
// thread.
std::string mdl_last_recipe(int n);
void mdl_set_last_recipe(int n, const std::string &path);
