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
// is the innermost lock: nobody waits for the device lock, runs a child
// process, talks to libusb or calls into GTK (whose handlers may take the
// guard again) while holding it, so it cannot deadlock with the device lock.
//
// The list operations below take no lock themselves; the caller holds the
// guard. link_copy_n is the one exception: it takes the guard for the caller.
//
// No GTK here: the list operations are plain data and are tested directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

enum EvkNodeState : uint8_t {
  EVK_STATE_NEW = 1,      // appended by the latest pass
  EVK_STATE_STALE = 2,    // not yet seen by the running pass
  EVK_STATE_PRESENT = 3,  // seen again by the running pass, or added by hand
};

enum {
  MDL_WINDOW_NONE = 6,
  EVK_PRODUCT_CAP = 64,
  EVK_CHIP_CAP = 8,
  EVK_NAME_CAP = 16,
  EVK_LABEL_CAP = 64,
  MAIN_TITLE_CAP = 128,
};

struct EvkLink {
  uint32_t bus;
  uint32_t device;
  uint32_t vid;
  uint32_t pid;
  char product[EVK_PRODUCT_CAP];
  char chip[EVK_CHIP_CAP];
  int32_t chip_index;
  char name[EVK_NAME_CAP];
  char label[EVK_LABEL_CAP];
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
// when the allocation fails. The caller keeps the head for the process.
EvkLink *evklink_init();
// Appends a zero-filled node at the tail and returns it (the caller fills
// it); nullptr for a missing list or a failed allocation.
EvkLink *link_add_tail(EvkLink *list);
// Returns nullptr and marks the existing node present (state 2 -> 3; 1 stays)
// when (bus, device) is listed; otherwise appends and returns a new node for
// the caller to fill. nullptr for a missing list.
EvkLink *link_add_item(EvkLink *list, uint32_t bus, uint32_t device);
// Frees every node whose state is stale; returns the count, -1 for no list.
int link_del(EvkLink *list);
// The device node at 0-based position n, or nullptr (also for n < 0).
EvkLink *link_list_n(EvkLink *list, int n);
// Number of device nodes (0 for a missing list).
int link_count(const EvkLink *list);
// Sets the state of every device node (the scan marks all stale with it).
void link_mark_all(EvkLink *list, uint8_t state);
// The node of (bus, device), or nullptr.
EvkLink *link_find(EvkLink *list, uint32_t bus, uint32_t device);

// Copies the node at position n into *out (with out->next cleared) under the
// list guard; false when there is none. For GUI code that needs a node's
// fields after the guard is gone. Must not be called with the guard held.
bool link_copy_n(EvkLink *list, int n, EvkLink *out);

// Fills a node found by a scan: ids as read, product (or "null" when it
// could not be read), chip "RM7", state new, and the creation defaults.
void evk_node_fill_scanned(EvkLink *node, uint32_t bus, uint32_t device, uint32_t vid,
                           uint32_t pid, const char *product);
// Fills a node the user added by hand: product " Not obtained", chip "RM6",
// state present, and the creation defaults.
void evk_node_fill_by_hand(EvkLink *node, uint32_t bus, uint32_t device, uint32_t vid,
                           uint32_t pid);

// True when a label means "no label": the text "null" (or no text).
bool evk_label_is_none(const char *label);
// What the label entry and the title show for a node: its label, or its
// product while it has none. Never nullptr.
const char *evk_shown_text(const EvkLink *node);
// Stores `text` as the node's label, cut to 63 characters.
void evk_set_label(EvkLink *node, const char *text);

// Text formats of the device menu and the title, each bounded by `cap`:
// "Dev%d" tooltip "vid:%x pid:%x bus:%d device:%d";
void format_dev_tooltip(char *out, size_t cap, const EvkLink *node);
// "Add device" item "vid:%04x pid:%04x %s" without its last character;
void format_add_device_label(char *out, size_t cap, const EvkLink *node);
// "Add device" tooltip "bus:%d device:%d";
void format_add_device_tooltip(char *out, size_t cap, const EvkLink *node);
// main window title "Vantor ZON(%s)" (at most 127 characters).
void format_main_title(char *out, size_t cap, const char *text);
