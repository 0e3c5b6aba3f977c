// The USB scan thread: enumerates every attached device through libusb,
// sorts it into the EVK list or the list of other devices, sweeps the nodes
// of devices that are gone, and tells the windows when the EVKs changed.
// After the first pass it sleeps in libusb's event handling and runs a new
// pass after each hot-plug event of the EVK vendor.
//
// A pass never talks to an EVK while a run of the tool does: it claims each
// EVK (run/evk_claims.h) for the moment it opens it, and an EVK that a run
// holds is only marked present, with what was read of it before. The list
// guard is held only around list updates, never across libusb calls.
#include "usb_scan.h"

#include <glib.h>

#include <cstdio>
#include <mutex>

#include "bounded_text.h"
#include "run/evk_claims.h"

std::atomic<int> dev_change{0};
std::atomic<int> plug_flag{0};

namespace {

std::atomic<int> passes_done{0};
std::atomic<int> evks_found{0};
// Set during a pass when an EVK node was appended or removed. Scan thread.
bool evks_changed = false;
std::atomic<void (*)()> listener{nullptr};

// The mode choice: the one offered and not yet taken, and what the latest
// pass saw (the EVK it enumerated last).
struct ModeChoices {
  std::mutex lock;
  bool offered = false;
  ScanModeChoice offer{};
  bool pass_saw_evk = false;
  ScanModeChoice pass_last{};
} mode_choices;

// String descriptor `index` of an opened device, or `absent` when it has
// none or it cannot be read.
void read_string(libusb_device_handle *handle, uint8_t index, char *out, int cap,
                 const char *absent) {
  int got = -1;
  if (index != 0) {
    got = libusb_get_string_descriptor_ascii(handle, index,
                                             reinterpret_cast<unsigned char *>(out), cap);
  }
  if (got <= 0) bounded_copy(out, static_cast<size_t>(cap), absent);
  else out[got < cap ? got : cap - 1] = '\0';
}

// What a pass reads of a device besides its descriptor.
struct DeviceStrings {
  char product[EVK_PRODUCT_CAP];
  char serial[EVK_PRODUCT_CAP];
};

// Reads one device and lists it; adds 1 to *evk_count for an EVK and
// remembers it in *last_evk, so that the EVK enumerated last decides the
// mode the pass offers.
// Reads the product and serial strings of a device (of an EVK only while no
// run talks to it). False when the device cannot be opened.
bool read_device_strings(libusb_device *device, const libusb_device_descriptor &desc,
                         bool is_evk, DeviceStrings *strings) {
  uint32_t bus = libusb_get_bus_number(device);
  uint32_t addr = libusb_get_device_address(device);
  ClaimId claim = 0;
  if (is_evk) {
    claim = evk_claim_try(ClaimTarget::one(bus, addr), ClaimUser::kScan, "a USB scan");
    if (claim == 0) {
      // A run talks to it: it is there, and what was read of it stays.
      bounded_copy(strings->product, sizeof strings->product, "null");
      strings->serial[0] = '\0';
      return true;
    }
  }
  libusb_device_handle *handle = nullptr;
  bool opened = libusb_open(device, &handle) == 0;
  if (opened) {
    read_string(handle, desc.iProduct, strings->product, sizeof strings->product, "null");
    read_string(handle, desc.iSerialNumber, strings->serial, sizeof strings->serial, "");
    libusb_close(handle);
  }
  evk_claim_release(claim);
  if (!opened) {
    puts("libusb open fail!");
    puts("Please use sudo./zon_gui restart software!");
  }
  return opened;
}

void scan_one_device(libusb_device *device, int *evk_count, ScanModeChoice *last_evk) {
  libusb_device_descriptor desc;
  if (libusb_get_device_descriptor(device, &desc) != 0) {
    puts("libusb get descriptor fail");
    return;
  }
  DeviceStrings strings;
  bool maybe_evk = evk_identity_known(desc.idVendor, desc.idProduct);
  if (!read_device_strings(device, desc, maybe_evk, &strings)) return;
  uint32_t bus = libusb_get_bus_number(device);
  uint32_t addr = libusb_get_device_address(device);

  // Sorted under the list guard, which a device added by hand takes for its
  // kind and its node together: the pass sees both or neither.
  DeviceListGuard guard(device_list_mutex());
  bool is_evk = evk_identity_known(desc.idVendor, desc.idProduct);
  if (is_evk) {
    ++*evk_count;
    *last_evk = ScanModeChoice{desc.idProduct == EVK_USB_MODE_PID, desc.idVendor,
                               desc.idProduct, bus, addr};
  }
  EvkLink *node = link_add_item(is_evk ? evk_link : else_evk_link, bus, addr);
  if (node == nullptr) return;  // already listed (now marked present), or no list
  evk_node_fill_scanned(node, bus, addr, desc.idVendor, desc.idProduct, strings.product,
                        strings.serial);
  if (is_evk) evks_changed = true;
}

// After a pass: when the set of EVKs changed and the pass saw an EVK, the
// mode that EVK calls for is offered to the mode combo. A pass that leaves
// the EVKs as they were offers nothing, so a mode chosen by hand stays.
void offer_mode_if_evks_changed() {
  if (!evks_changed) return;
  ScanModeChoice last;
  {
    std::lock_guard<std::mutex> guard(mode_choices.lock);
    if (!mode_choices.pass_saw_evk) return;
    last = mode_choices.pass_last;
  }
  usb_scan_offer_mode(last);
}

// A pass caused by a hot-plug event: mark, enumerate, sweep, tell the
// windows when the EVKs changed.
void run_hotplug_pass() {
  {
    DeviceListGuard guard(device_list_mutex());
    link_mark_all(else_evk_link, EVK_STATE_STALE);
    link_mark_all(evk_link, EVK_STATE_STALE);
  }
  int found = pipe_lsusb();
  if (found >= 0) evks_found = found;

  int evks_removed;
  {
    DeviceListGuard guard(device_list_mutex());
    link_del(else_evk_link);
    evks_removed = link_del(evk_link);
  }
  if (evks_removed > 0) evks_changed = true;
  offer_mode_if_evks_changed();
  widget_usb_state_upgrade(evks_changed ? 1 : 0);
  evks_changed = false;
  dev_change = 0;
  ++passes_done;
}

gpointer scan_thread_main(gpointer arg) { return dev_scan(arg); }

}  // namespace

void usb_scan_offer_mode(const ScanModeChoice &choice) {
  std::lock_guard<std::mutex> guard(mode_choices.lock);
  mode_choices.offer = choice;
  mode_choices.offered = true;
}

bool usb_scan_take_mode(ScanModeChoice *out) {
  std::lock_guard<std::mutex> guard(mode_choices.lock);
  if (!mode_choices.offered) return false;
  if (out != nullptr) *out = mode_choices.offer;
  mode_choices.offered = false;
  return true;
}

int pipe_lsusb() {
  libusb_context *context = nullptr;
  if (libusb_init(&context) != 0) {
    puts("libusb init fail");
    return -1;
  }
  libusb_device **devices = nullptr;
  ssize_t count = libusb_get_device_list(context, &devices);
  int evk_count = 0;
  ScanModeChoice last_evk{};
  for (ssize_t i = 0; i < count; ++i) scan_one_device(devices[i], &evk_count, &last_evk);
  if (count >= 0) libusb_free_device_list(devices, 1);
  libusb_exit(context);
  {
    std::lock_guard<std::mutex> guard(mode_choices.lock);
    mode_choices.pass_saw_evk = evk_count > 0;
    mode_choices.pass_last = last_evk;
  }
  return evk_count;
}

int hotplug_callback(libusb_context *, libusb_device *, libusb_hotplug_event event, void *) {
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
    dev_change = 1;
    plug_flag = PLUG_ARRIVED;
  } else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
    dev_change = 1;
    plug_flag = PLUG_LEFT;
  }
  return 0;
}

int dev_listen_init(libusb_context *context, libusb_hotplug_callback_handle *handle_out) {
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    printf("this version's libusb doesn't support hotplug");
    fflush(stdout);
    return -1;
  }
  int rc = libusb_hotplug_register_callback(
      context,
      static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                        LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
      LIBUSB_HOTPLUG_ENUMERATE, EVK_VENDOR_ID, LIBUSB_HOTPLUG_MATCH_ANY,
      LIBUSB_HOTPLUG_MATCH_ANY, hotplug_callback, nullptr, handle_out);
  if (rc != LIBUSB_SUCCESS) {
    printf("resigter hotplug_callback failed");
    fflush(stdout);
    return -1;
  }
  return 0;
}

void widget_usb_state_upgrade(int flag) {
  void (*tell)() = listener.load();
  if (flag == 1 && tell != nullptr) tell();
}

void usb_scan_set_listener(void (*hook)()) { listener = hook; }

int usb_scan_evk_count() { return evks_found.load(); }

void *dev_scan(void *) {
  pipe_lsusb();
  evks_changed = true;
  offer_mode_if_evks_changed();
  widget_usb_state_upgrade(1);
  evks_changed = false;

  libusb_context *events = nullptr;
  if (libusb_init(&events) != 0) return nullptr;
  libusb_hotplug_callback_handle handle;
  if (dev_listen_init(events, &handle) != 0) {
    puts("dev listen init fail");
    libusb_exit(events);
    return nullptr;
  }
  // The events that the registration itself reports for attached EVKs are
  // handled before the first wait, which could otherwise last a minute.
  for (;;) {
    int kind = plug_flag.load();
    if (dev_change.load() == 1 && (kind == PLUG_ARRIVED || kind == PLUG_LEFT)) run_hotplug_pass();
    libusb_handle_events(events);
    g_usleep(100);
  }
  return nullptr;
}

void dev_scan_init() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  GThread *thread = g_thread_new("dev_scan_thread", scan_thread_main, nullptr);
  g_thread_unref(thread);  // never joined: it runs until the process ends
}

int usb_scan_passes_done() { return passes_done.load(); }
