// The device lists and their nodes: sentinel-headed singly linked lists in
// order of discovery, marked and swept by the USB scan, read by the windows
// under the list guard; and the identity table that sorts a device into
// them. See device_list.h for the locking rules.
#include "device_list.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bounded_text.h"

// Null until a head from evklink_init is stored; the list operations accept a null list and report
// nothing, zero or failure for it.
EvkLink *evk_link = nullptr;
EvkLink *else_evk_link = nullptr;

namespace {

struct Identity {
  uint32_t vid;
  uint32_t pid;
};

const Identity kBuiltInIdentities[] = {
    {EVK_VENDOR_ID, 0x4A61},
    {EVK_VENDOR_ID, EVK_USB_MODE_PID},
    {EVK_VENDOR_ID, 0x4A62},
};

// Vendor and product ids sit in parallel arrays of atomics, so one pair takes two loads. A slot
// means something only while its index is below identity_count.
std::atomic<uint32_t> identity_vid[EVK_IDENTITY_CAP];
std::atomic<uint32_t> identity_pid[EVK_IDENTITY_CAP];
std::atomic<int> identity_count{0};

// Slot of (vid, pid) in the identity table, or -1.
int identity_slot(uint32_t vid, uint32_t pid) {
  // Loaded once, before any slot: every index below this count was fully written before the count
  // was stored, and a pair published during the loop is simply missed until the next call.
  int count = identity_count.load();
  for (int i = 0; i < count; ++i) {
    if (identity_vid[i].load() == vid && identity_pid[i].load() == pid) return i;
  }
  return -1;
}

std::atomic<uint64_t> plug_count{0};

void fill_common(EvkLink *node, uint32_t bus, uint32_t device, uint32_t vid, uint32_t pid) {
  // The increment comes first, so numbering starts at 1 and a zero-filled node that was never
  // filled keeps 0.
  node->plug_no = ++plug_count;
  node->serial[0] = '\0';
  node->bus = bus;
  node->device = device;
  node->vid = vid;
  node->pid = pid;
  node->chip_index = 0;
  bounded_copy(node->name, sizeof node->name, "Unrecognized");
  // This exact text is what evk_label_is_none tests for, so a fresh node shows its product until a
  // label is set.
  bounded_copy(node->label, sizeof node->label, "null");
  node->mdl_checked = 0;
  node->mdl_window = MDL_WINDOW_NONE;
}

}  // namespace

std::mutex &device_list_mutex() {
  static std::mutex lists_mutex;
  return lists_mutex;
}

EvkLink *evklink_init() {
  EvkLink *head = static_cast<EvkLink *>(calloc(1, sizeof(EvkLink)));
  if (head == nullptr) {
    puts("link init fail.");
    return nullptr;
  }
  head->next = nullptr;
  head->bus = 0;
  return head;
}

EvkLink *link_add_tail(EvkLink *list) {
  if (list == nullptr) return nullptr;
  // Starting at the sentinel means an empty list needs no special case: the first device is linked
  // behind the head like any other.
  EvkLink *last = list;
  while (last->next != nullptr) last = last->next;
  // Zero-filled, so a caller that fills only some fields still leaves every
  // text terminated.
  EvkLink *node = static_cast<EvkLink *>(calloc(1, sizeof(EvkLink)));
  if (node == nullptr) return nullptr;
  node->next = nullptr;
  last->next = node;
  return node;
}

EvkLink *link_find(EvkLink *list, uint32_t bus, uint32_t device) {
  if (list == nullptr) return nullptr;
  for (EvkLink *node = list->next; node != nullptr; node = node->next) {
    if (node->bus == bus && node->device == device) return node;
  }
  return nullptr;
}

EvkLink *link_add_item(EvkLink *list, uint32_t bus, uint32_t device) {
  if (list == nullptr) return nullptr;
  EvkLink *known = link_find(list, bus, device);
  if (known != nullptr) {
    // A node appended earlier in this very pass stays "new".
    if (known->state != EVK_STATE_NEW) known->state = EVK_STATE_PRESENT;
    return nullptr;
  }
  // The new node still has bus 0, device 0 and state 0. The caller must fill it before the next
  // lookup, or link_find will not recognise the pair and a repeat would be appended twice.
  return link_add_tail(list);
}

int link_del(EvkLink *list) {
  if (list == nullptr) return -1;
  int removed = 0;
  EvkLink *prev = list;
  while (prev->next != nullptr) {
    EvkLink *node = prev->next;
    if (node->state == EVK_STATE_STALE) {
      // prev stays put after a removal, so neighbouring stale nodes are both examined. With head,
      // A (stale), B (stale), C, prev remains on head twice, the list ends as head, C, and the
      // result is 2.
      prev->next = node->next;
      free(node);
      ++removed;
    } else {
      prev = node;
    }
  }
  return removed;
}

EvkLink *link_list_n(EvkLink *list, int n) {
  if (list == nullptr || n < 0) return nullptr;
  EvkLink *node = list->next;
  // Running off the end stops the loop with a null node, so with two devices n = 1 gives the
  // second and n = 2 gives nullptr.
  for (int i = 0; node != nullptr && i < n; ++i) node = node->next;
  return node;
}

int link_count(const EvkLink *list) {
  if (list == nullptr) return 0;
  int count = 0;
  for (const EvkLink *node = list->next; node != nullptr; node = node->next) ++count;
  return count;
}

void link_mark_all(EvkLink *list, uint8_t state) {
  if (list == nullptr) return;
  for (EvkLink *node = list->next; node != nullptr; node = node->next) node->state = state;
}

bool link_copy_n(EvkLink *list, int n, EvkLink *out) {
  DeviceListGuard guard(device_list_mutex());
  const EvkLink *node = link_list_n(list, n);
  if (node == nullptr || out == nullptr) return false;
  *out = *node;
  // The copied link would point at a node the scan may free once the guard is gone.
  out->next = nullptr;
  return true;
}

void evk_node_fill_scanned(EvkLink *node, uint32_t bus, uint32_t device, uint32_t vid,
                           uint32_t pid, const char *product, const char *serial) {
  if (node == nullptr) return;
  // Runs first because it resets serial and the other defaults that the lines below then
  // overwrite.
  fill_common(node, bus, device, vid, pid);
  bounded_copy(node->product, sizeof node->product,
             (product != nullptr && product[0] != '\0') ? product : "null");
  bounded_copy(node->serial, sizeof node->serial, serial != nullptr ? serial : "");
  bounded_copy(node->chip, sizeof node->chip, "RM7");
  node->state = EVK_STATE_NEW;
}

void evk_node_fill_by_hand(EvkLink *node, uint32_t bus, uint32_t device, uint32_t vid,
                           uint32_t pid) {
  if (node == nullptr) return;
  // Also supplies the empty serial, which this function does not set itself.
  fill_common(node, bus, device, vid, pid);
  bounded_copy(node->product, sizeof node->product, " Not obtained");
  bounded_copy(node->chip, sizeof node->chip, "RM6");
  node->state = EVK_STATE_PRESENT;
}

bool evk_label_is_none(const char *label) {
  // Only the exact text matches; an empty label counts as a label and is shown as empty text.
  return label == nullptr || strcmp(label, "null") == 0;
}

const char *evk_shown_text(const EvkLink *node) {
  if (node == nullptr) return "";
  return evk_label_is_none(node->label) ? node->product : node->label;
}

void evk_set_label(EvkLink *node, const char *text) {
  if (node == nullptr) return;
  bounded_copy(node->label, sizeof node->label, text);
}

EvkHandAdd link_add_by_hand(EvkLink *list, uint32_t bus, uint32_t device, uint32_t vid,
                            uint32_t pid) {
  DeviceListGuard guard(device_list_mutex());
  // Checked before the identity table, so declaring a listed device again never uses up a slot.
  if (link_find(list, bus, device) != nullptr) return EVK_HAND_ALREADY;
  if (evk_identity_add(vid, pid) < 0) return EVK_HAND_NO_ROOM;
  EvkLink *node = link_add_tail(list);
  if (node == nullptr) return EVK_HAND_FAILED;
  evk_node_fill_by_hand(node, bus, device, vid, pid);
  return EVK_HAND_ADDED;
}

void set_scan_vid_pid() {
  int i = 0;
  for (const Identity &id : kBuiltInIdentities) {
    identity_vid[i] = id.vid;
    identity_pid[i] = id.pid;
    ++i;
  }
  // Lowering the count is what drops hand-added pairs: with one added, it goes from 4 to 3, slot 3
  // is no longer searched, and the next addition overwrites it.
  identity_count = i;
}

bool evk_identity_known(uint32_t vid, uint32_t pid) { return identity_slot(vid, pid) >= 0; }

int evk_identity_add(uint32_t vid, uint32_t pid) {
  int slot = identity_slot(vid, pid);
  if (slot >= 0) return slot;
  // Reading the count and storing it later are separate steps, so this relies on a single adding
  // thread. After the built-in pairs, new ones take slots 3 and 4; another gets -1.
  int count = identity_count.load();
  if (count >= EVK_IDENTITY_CAP) return -1;
  identity_vid[count] = vid;
  identity_pid[count] = pid;
  identity_count = count + 1;  // published last: the pair is complete
  return count;
}

int evk_identity_count() { return identity_count.load(); }
