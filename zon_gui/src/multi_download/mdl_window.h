// The multi-device download windows: up to three at a time, each with its
// item table (start address and image file per row), its device choice and
// its own download scheduler. Other modules only open a window and clear the
// records at start-up; everything else is the windows' own business.
#pragma once

// Opens a multi-device download window in the first free of the three
// slots; does nothing when three are open. Main thread (the Tool menu).
void mdl_init();

// Marks record n (0..2) free, or all three for any other n. Start-up calls
// it once for all records before any window can open. Main thread.
void mdl_info_clear(int n);
