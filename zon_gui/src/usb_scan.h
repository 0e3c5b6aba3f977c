// USB discovery: one enumeration pass at start, then libusb hot-plug events
// for the EVK vendor, each followed by a new pass. Runs on its own thread,
// "dev_scan_thread"; it never touches a widget and reports a changed set of
// EVKs to one listener (the window's device menu, or a headless batch),
// which must not block. Which devices are EVKs is decided by the identity
// table of device_list.h. No GTK.
//
// The connection mode: a pass that changes the set of EVKs offers a mode
// choice (usb when the EVK it enumerated last is a chip on USB, else evk),
// which the mode combo takes on the main thread. The pass never sets the
// mode itself, so the combo and the words sent always agree, and a mode
// chosen by hand stays until the EVKs change.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>

#include "device_list.h"

enum {
  PLUG_ARRIVED = 343,
  PLUG_LEFT = 452,
};

// The mode a pass offers, with the device that decided it.
struct ScanModeChoice {
  bool usb;
  uint32_t vid;
  uint32_t pid;
  uint32_t bus;
  uint32_t device;
};

// Hot-plug event state: dev_change is 1 when an event arrived since the last
// pass; plug_flag is the kind of the latest one. Written by the scan thread.
extern std::atomic<int> dev_change;
extern std::atomic<int> plug_flag;

// Starts the scan thread. Called once by main() after both list heads exist
// and the identity table is filled, before GTK is initialised. Later calls
// do nothing.
void dev_scan_init();

// One enumeration pass over every attached USB device: sorts each device
// that can be opened into evk_link or else_evk_link (a known device only gets
// marked present), notes when a new EVK node was appended and remembers the
// EVK enumerated last for the mode choice. Returns the number
// of EVKs seen, or -1 when no libusb context could be opened. Called on the
// scan thread (tests and the benchmark call it directly); takes the list
// guard only around each device's sorting, never across libusb calls.
int pipe_lsusb();

// Offers `choice` to the mode combo, replacing one not taken yet. The scan
// thread calls it after a pass that changed the set of EVKs (tests call it
// to stand for such a pass). Any thread.
void usb_scan_offer_mode(const ScanModeChoice &choice);
// Takes the offered choice: true, with *out filled (when out is given), when
// there was one; each choice is taken once. Any thread.
bool usb_scan_take_mode(ScanModeChoice *out);

// Registers hotplug_callback on `context` for every event of the EVK vendor
// (with LIBUSB_HOTPLUG_ENUMERATE). 0 on success; -1 after printing why.
int dev_listen_init(libusb_context *context, libusb_hotplug_callback_handle *handle_out);

// Records an arrival or departure in dev_change / plug_flag; returns 0 so
// that the callback stays registered. Runs inside libusb_handle_events.
int hotplug_callback(libusb_context *context, libusb_device *device,
                     libusb_hotplug_event event, void *user_data);

// With flag 1, tells the listener that the device list changed; any other
// value does nothing. Any thread.
void widget_usb_state_upgrade(int flag);

// The one listener told of a changed EVK list (and once at the start), on
// the scan thread; null: nobody. It must only set flags or post to a main
// loop. Set it before dev_scan_init.
void usb_scan_set_listener(void (*listener)());

// Number of EVKs the latest hot-plug pass found (0 until one has run).
int usb_scan_evk_count();

// The thread body: the first pass, the hot-plug registration, then the
// event loop. Returns only when the event context or the registration
// fails.
void *dev_scan(void *arg);

// Number of hot-plug passes finished so far (for tests and diagnostics).
int usb_scan_passes_done();
