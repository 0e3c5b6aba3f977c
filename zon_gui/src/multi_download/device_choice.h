// Which devices a multi-download window downloads to, kept in the device
// list (Part of the list node: mdl_checked, mdl_window, chip) and tied to
// each device by its USB bus and address, never by a position: the rows of
// the configuration dialog, saving them, and turning a Download press into
// requests. A window also remembers the devices it was configured with, so
// that one unplugged since is reported as an error instead of being left
// out silently.
//
// No GTK. The functions that take the device list expect the caller to hold
// device_list_mutex() (see device_list.h) and keep no node pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_list.h"
#include "download_rules.h"

// One row of the configuration dialog.
struct ConfigRow {
  uint32_t bus = 0;
  uint32_t device = 0;
  std::string label;          // "Dev%d(vid:%0x,pid:%0x)"
  std::string chip;           // shown chip: "RM6" for the code KV66
  bool ticked = false;
  bool other_window = false;  // ticked for another window: red, shown unticked
};

// The dialog's rows for window `window`, one per device in list order.
std::vector<ConfigRow> config_rows(const EvkLink *list, int window);

// What the user left in the dialog for one device.
struct DeviceChoice {
  uint32_t bus = 0;
  uint32_t device = 0;
  bool ticked = false;
  std::string chip_text;  // the "connected chip" cell
};

// A device as the window remembers it from its last save.
struct ConfiguredDevice {
  uint32_t bus = 0;
  uint32_t device = 0;
  int dev_no = 0;
  std::string label;  // its label then ("null" when it had none)
  char chip[DL_CHIP_CODE_CAP] = {};
};

enum class ChoiceResult {
  kSaved,          // written; the dialog closes
  kChipMissing,    // a ticked device has no accepted chip: nothing written
  kNothingToSave,  // nothing ticked and nothing owned by the window
};

// Saves the dialog of window `window`. A choice counts when it is ticked or
// its device belongs to this window; such a device gets mdl_checked := tick,
// mdl_window := window, and its chip code when the text is accepted
// (download_chip_code). Every ticked device's chip is checked before
// anything is written. Choices whose device is gone are passed over. On
// kSaved, *configured becomes the devices now ticked for the window.
ChoiceResult apply_device_choice(EvkLink *list, int window,
                                 const std::vector<DeviceChoice> &choices,
                                 std::vector<ConfiguredDevice> *configured);

// A device of one Download press.
struct DownloadDevice {
  uint32_t bus = 0;
  uint32_t device = 0;
  int dev_no = 0;
  std::string name;  // "Dev%d"; for a gone one its saved label or "EVK BUS:ADDRESS"
  char chip[DL_CHIP_CODE_CAP] = {};
  bool gone = false;  // configured, but no longer in the list
};

struct DownloadDevices {
  std::vector<DownloadDevice> devices;  // in list order, then the gone ones
  bool chip_missing = false;  // a ticked device was left out for its chip
};

// The devices window `window` downloads to now: those ticked for it whose
// chip code is accepted (Dev number = position in the list), then the
// remembered ones that are gone, named by their saved label or their bus
// and address (their old number may belong to another EVK by now). Remembered devices that another window took
// meanwhile are forgotten (*configured is updated).
DownloadDevices download_devices(EvkLink *list, int window,
                                 std::vector<ConfiguredDevice> *configured);

// One row of the item table, as read on the main loop.
struct ItemRow {
  bool has_start = false;
  std::string start;  // as the table shows it
  bool has_file = false;
  std::string file;
};

// The requests of a Download press: device by device, and for each device
// the rows in table order (item_no = row index + 1); rows without a start
// address or a file make none.
std::vector<DlRequest> download_requests(const std::vector<ItemRow> &rows,
                                         const std::vector<DownloadDevice> &devices);
