// USB discovery: one enumeration pass at start, then libusb hot-plug events
// for the EVK vendor, each followed by a new pass. Runs on its own thread,
// "dev_scan_thread"; it never touches a widget and reports changes through
// the atomic flags of `home` that the device menu timer polls.
//
// The EVK identity table (home.scan_vid / scan_pid / scan_id_num) is kept
// here too: the scan reads it on its thread, the device menu adds to it on
// the GUI thread. Each slot is written before scan_id_num grows, so the scan
// never reads a half-made pair.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>

enum {
  EVK_VENDOR_ID = 0x2E51,
  EVK_USB_MODE_PID = 0x4A70,  // a chip reached directly on USB
  PLUG_ARRIVED = 343,
  PLUG_LEFT = 452,
};

// Hot-plug event state: dev_change is 1 when an event arrived since the last
// pass; plug_flag is the kind of the latest one. Written by the scan thread.
extern std::atomic<int> dev_change;
extern std::atomic<int> plug_flag;

// Fills the EVK identity table of `home` with the three built-in vendor and
// product id pairs. Called once by main() before dev_scan_init().
void set_scan_vid_pid();

// True when (vid, pid) is one of the first scan_id_num pairs. Any thread.
bool evk_identity_known(uint32_t vid, uint32_t pid);
// Adds (vid, pid) to the identity table for a device added by hand. Returns
// the slot used; the existing slot when the pair is already there (a second
// device of the same kind needs no new slot); -1 when all five slots are
// taken (nothing changes then). GUI thread.
int evk_identity_add(uint32_t vid, uint32_t pid);

// Starts the scan thread. Called once by main() after both list heads exist
// and the identity table is filled, before GTK is initialised. Later calls
// do nothing.
void dev_scan_init();

// One enumeration pass over every attached USB device: sorts each device
// that can be opened into evk_link or else_evk_link (a known device only gets
// marked present), sets conn_mode from each EVK found and home.evk_changed
// when a new EVK node was appended. Returns the number of EVKs seen, or -1
// when no libusb context could be opened. Called on the scan thread (tests
// and the benchmark call it directly); takes the list guard only around
// each list update, never across libusb calls.
int pipe_lsusb();

// Registers hotplug_callback on `context` for every event of the EVK vendor
// (with LIBUSB_HOTPLUG_ENUMERATE). 0 on success; -1 after printing why.
int dev_listen_init(libusb_context *context, libusb_hotplug_callback_handle *handle_out);

// Records an arrival or departure in dev_change / plug_flag; returns 0 so
// that the callback stays registered. Runs inside libusb_handle_events.
int hotplug_callback(libusb_context *context, libusb_device *device,
                     libusb_hotplug_event event, void *user_data);

// With flag 1, tells the windows that the device list changed (the EVK
// upgrade window's flag, and home.dev_list_changed, which the device menu
// timer polls); any other value does nothing. Any thread.
void widget_usb_state_upgrade(int flag);

// The thread body: the first pass, the hot-plug registration, then the
// event loop. Returns only when the event context or the registration
// fails.
void *dev_scan(void *arg);

// Number of hot-plug passes finished so far (for tests and diagnostics).
int usb_scan_passes_done();
