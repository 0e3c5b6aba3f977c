// The two device lists: `evk_link` (burning EVKs, and devices the user
// declared to be EVKs) and `else_evk_link` (every other USB device that could
// be opened), and the identity table of USB (vendor, product) pairs that make
// a device an EVK. A device is identified by its (bus, device) pair; its
// "Dev%d" number is its 1-based position in evk_link.
//
// Each list starts with a sentinel head node that never describes a device.
// The lists own their nodes and only the USB scan frees them (link_del).
//
// Keeping readers safe from a pass that frees nodes: the scan thread mutates
// both lists (append, mark, sweep) only while holding device_list_mutex(), and
// every reader on the GUI thread holds the same mutex for as long as it uses a
// node pointer (DeviceListGuard). Readers copy what they need (bus, device,
// label...) inside the guard and never keep a node pointer past it. The mutex
// is the innermost lock: nobody claims an EVK, runs a child process, talks to
// libusb or calls into GTK (whose handlers may take the guard again) while
// holding it, so it cannot deadlock with anything.
//
// The list operations below take no lock themselves; the caller holds the
// guard. link_copy_n and link_add_by_hand are the exceptions: they take the
// guard for the caller.
//
// The identity table: three built-in pairs and up to two more that the user
// adds by hand. The scan reads it on its thread while the GUI adds to it; a
// slot is written before the count grows, so a reader never sees a half-made
// pair, and reads need no lock.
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
  EVK_VENDOR_ID = 0x2E51,
  EVK_USB_MODE_PID = 0x4A70,  // a chip reached directly on USB
  EVK_IDENTITY_CAP = 5,       // pairs in the identity table
  MDL_WINDOW_NONE = 6,
  EVK_PRODUCT_CAP = 64,
  EVK_CHIP_CAP = 8,
  EVK_NAME_CAP = 16,
  EVK_LABEL_CAP = 64,
};

struct EvkLink {
  uint32_t bus;
  uint32_t device;
  uint32_t vid;
  uint32_t pid;
  char product[EVK_PRODUCT_CAP];
  char serial[EVK_PRODUCT_CAP];  // the USB serial string, or "" when it has none
  char chip[EVK_CHIP_CAP];
  int32_t chip_index;
  char name[EVK_NAME_CAP];
  char label[EVK_LABEL_CAP];
  uint8_t state;
  uint32_t mdl_checked;
  uint32_t mdl_window;
  // Which plug-in of a device this node stands for: every node gets the
  // next number when it is made, so an EVK unplugged and plugged in again
  // (even at the same bus and address) is a new plug-in.
  uint64_t plug_no;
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

// What became of a device the user declared to be an EVK.
enum EvkHandAdd {
  EVK_HAND_ADDED,         // appended to the list, its kind in the table
  EVK_HAND_ALREADY,       // the pair is listed already: nothing changed
  EVK_HAND_NO_ROOM,       // a new kind and the identity table is full
  EVK_HAND_FAILED,        // no memory for the node: nothing listed
};
// Declares the device (bus, device) of kind (vid, pid) an EVK: its kind goes
// into the identity table first, then a node filled by evk_node_fill_by_hand
// is appended, both under the list guard, so that a scan pass sees either
// neither or both and never sweeps the new node as a device of an unknown
// kind. Must not be called with the guard held. GUI thread.
EvkHandAdd link_add_by_hand(EvkLink *list, uint32_t bus, uint32_t device, uint32_t vid,
                            uint32_t pid);

// Fills a node found by a scan: ids as read, product (or "null" when it
// could not be read), serial string (or ""), chip "RM7", state new, and the
// creation defaults.
void evk_node_fill_scanned(EvkLink *node, uint32_t bus, uint32_t device, uint32_t vid,
                           uint32_t pid, const char *product, const char *serial = "");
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

// --- the identity table ---

// Fills the table with the three built-in pairs (and forgets the ones added
// by hand). Called once by main() before the scan thread starts.
void set_scan_vid_pid();
// True when (vid, pid) is one of the pairs in the table. Any thread.
bool evk_identity_known(uint32_t vid, uint32_t pid);
// Adds (vid, pid) for a device added by hand. Returns the slot used; the
// existing slot when the pair is already there (a second device of the same
// kind needs no new slot); -1 when all slots are taken (nothing changes
// then). GUI thread.
int evk_identity_add(uint32_t vid, uint32_t pid);
// Number of pairs in the table. Any thread.
int evk_identity_count();
