// USB discovery: one enumeration pass at start, then libusb hot-plug events
// for the EVK vendor, each followed by a new pass. Runs on its own thread,
// "dev_scan_thread"; it never touches a widget and reports changes through
// the atomic flags of `home` that the device menu timer polls.
#pragma once

// Fills the EVK identity table of `home` with the three built-in vendor and
// product id pairs. Called once by main() before dev_scan_init().
void set_scan_vid_pid();

// Starts the scan thread. Called once by main() after both list heads exist
// and the identity table is filled, before GTK is initialised.
void dev_scan_init();
