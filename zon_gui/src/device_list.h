// The two device lists: `evk_link` (burning EVKs, and devices the user
// declared to be EVKs) and `else_evk_link` (every other USB device that could
// be opened). A device is identified by its (bus, device) pair; its "Dev%d"
// number is its 1-based position in evk_link.
//
// Each list starts with a sentinel head node that never describes a device.
// The lists own their nodes and only the USB scan frees them (link_del).
//
// Keeping readers safe from a pass that frees nodes: the scan thread mutates
// both lists (append, mark, sweep) only while holding device_list_mutex(), and
// every reader on the GUI thread holds the same mutex for as long as it uses a
// node pointer (DeviceListGuard). Readers copy what they need (bus, device,
// label...) inside the guard and never keep a node pointer past it. The mutex
// is the innermost lock: nobody waits for the device lock or runs a child
// process while holding it, so it cannot deadlock with the device lock.
//
// No GTK here: the list operations are plain data and are tested directly.
#pragma once

#include <cstdint>
#include <mutex>

enum EvkNodeState : uint8_t {
  EVK_STATE_NEW = 1,      // appended by the latest pass
  EVK_STATE_STALE = 2,    // not yet seen by the running pass
  EVK_STATE_PRESENT = 3,  // seen again by the running pass, or added by hand
};

enum { MDL_WINDOW_NONE = 6 };

struct EvkLink {
  uint32_t bus;
  uint32_t device;
  uint32_t vid;
  uint32_t pid;
  char product[64];
  char chip[8];
  int32_t chip_index;
  char name[16];
  char label[64];
  uint8_t state;
  uint32_t mdl_checked;
  uint32_t mdl_window;
  EvkLink *next;
};

extern EvkLink *evk_link;
extern EvkLink *else_evk_link;

// Guards both lists; see the header comment for the rules.
std::mutex &device_list_mutex();
using DeviceListGuard = std::lock_guard<std::mutex>;

// Allocates a sentinel head; prints "link init fail." and returns nullptr
// when the allocation fails.
EvkLink *evklink_init();
// Appends a node at the tail and returns it with only `next` set.
EvkLink *link_add_tail(EvkLink *list);
// Returns nullptr and marks the existing node present (state 2 -> 3; 1 stays)
// when (bus, device) is listed; otherwise appends and returns a new node for
// the caller to fill. nullptr for a missing list.
EvkLink *link_add_item(EvkLink *list, uint32_t bus, uint32_t device);
// Frees every node whose state is stale; returns the count, -1 for no list.
int link_del(EvkLink *list);
// The device node at 0-based position n, or nullptr.
EvkLink *link_list_n(EvkLink *list, int n);
