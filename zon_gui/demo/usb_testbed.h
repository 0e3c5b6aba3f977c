// A simulated USB bus for the device tests, the scan benchmark and the demo
// launcher. Devices are described in umockdev's text format (files under
// zon_gui/tests/usb/, or text made by usb_sim_describe) and plugged into a
// umockdev testbed, so that libusb's own Linux backend finds them in sysfs,
// opens their device nodes and hears their hot-plug uevents.
//
// A device that has a device node answers the control requests libusb makes
// to read string descriptors (language list and product string) through an
// ioctl handler that emulates usbdevfs URBs. A device whose description
// carries the property ZON_SIM_NO_ACCESS=1 is listed by the kernel but its
// node cannot be opened, as when the user lacks the rights. The process must run under the umockdev preload
// (umockdev-wrapper, or LD_PRELOAD=libumockdev-preload.so.0).
//
// Plugging and unplugging may be called from one thread at a time; the
// ioctl handlers run on umockdev's own worker thread.
#pragma once

#include <umockdev.h>

#include <string>

struct UsbSimDevice {
  unsigned bus;
  unsigned addr;
  unsigned vid;
  unsigned pid;
  const char *product;  // string descriptor 2; none when null or empty
  bool openable;        // false: its device node cannot be opened
};

// True when the umockdev preload is in LD_PRELOAD.
bool usb_sim_preloaded();

// Creates the testbed. Prints why and returns nullptr when the preload is
// missing. The testbed lives until the process ends.
UMockdevTestbed *usb_sim_start();

// Description of `dev` in umockdev's text format (sysfs path
// /devices/pci0000:00/0000:00:14.0/usb<bus>/<bus>-<addr>).
std::string usb_sim_describe(const UsbSimDevice &dev);

// Adds a described device. umockdev announces it with an "add" uevent at
// once, as the kernel does when a device is plugged in; a device added before
// anyone listens is simply there, as at boot. Returns false when the text
// cannot be used.
bool usb_sim_plug_text(UMockdevTestbed *bed, const std::string &text);
bool usb_sim_plug_file(UMockdevTestbed *bed, const char *path);
bool usb_sim_plug(UMockdevTestbed *bed, const UsbSimDevice &dev);

// Sends the "remove" uevent of the device on (bus, addr) and removes it from
// sysfs and /dev. False when no such device was plugged.
bool usb_sim_unplug(UMockdevTestbed *bed, unsigned bus, unsigned addr);
