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
