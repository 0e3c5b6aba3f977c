// Simulated USB bus on a umockdev testbed; see usb_testbed.h.
//
// libusb reads a control transfer (here: a string descriptor) by submitting a
// usbdevfs URB with one ioctl and reaping it with another. The handler below
// answers the submit at once and queues the URB; the reap hands it back with
// the descriptor filled in.
#include "usb_testbed.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

enum {
  USB_REQ_GET_DESCRIPTOR = 6,
  USB_DT_STRING_TYPE = 3,
  SETUP_PACKET_SIZE = 8,
  PRODUCT_STRING_INDEX = 2,
};

// One device node's emulation state. Never freed: umockdev's worker thread
// may still be answering it while the device is being unplugged.
struct SimEndpoint {
  std::string product;
  GQueue pending;  // UMockdevIoctlData of submitted URBs, reaped in order
};

// The endpoints by device node. The plugging thread publishes an endpoint
// here and umockdev's worker thread finds it here, both under this pthread
// lock, so ThreadSanitizer sees the hand-over (umockdev's own is invisible
// to it). The worker answers every request with the lock held.
// Both live until the process is gone: the worker may still answer after
// main() has returned, when static objects are already destroyed.
std::mutex &endpoints_lock = *new std::mutex;
std::map<std::string, SimEndpoint *> &endpoints = *new std::map<std::string, SimEndpoint *>;

struct PluggedDevice {
  std::string syspath;  // "/sys/devices/..."
  std::string devnode;  // "/dev/bus/usb/BBB/DDD", empty when there is none
};

std::mutex registry_lock;
std::map<std::pair<unsigned, unsigned>, PluggedDevice> registry;

// Fills `out` with the answer to a GET_DESCRIPTOR(string) request; returns
// its length, or -1 for a request the device stalls.
int string_descriptor(const SimEndpoint &ep, int index, unsigned char *out, int cap) {
  if (index == 0) {
    const unsigned char languages[] = {4, USB_DT_STRING_TYPE, 0x09, 0x04};  // en-US
    int n = cap < 4 ? cap : 4;
    memcpy(out, languages, static_cast<size_t>(n));
    return n;
  }
  if (index != PRODUCT_STRING_INDEX || ep.product.empty()) return -1;
  size_t chars = ep.product.size();
  if (chars > 126) chars = 126;
  int total = static_cast<int>(2 + 2 * chars);
  unsigned char full[256];
  full[0] = static_cast<unsigned char>(total);
  full[1] = USB_DT_STRING_TYPE;
  for (size_t i = 0; i < chars; ++i) {
    full[2 + 2 * i] = static_cast<unsigned char>(ep.product[i]);
    full[3 + 2 * i] = 0;
  }
  int n = cap < total ? cap : total;
  memcpy(out, full, static_cast<size_t>(n));
  return n;
}

void answer_control_urb(SimEndpoint *ep, usbdevfs_urb *urb, unsigned char *buf) {
  urb->actual_length = 0;
  urb->status = -EPIPE;
  if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < SETUP_PACKET_SIZE) return;
  int request = buf[1];
  int index = buf[2];
  int type = buf[3];
  int length = buf[6] | (buf[7] << 8);
  int room = urb->buffer_length - SETUP_PACKET_SIZE;
  if (length < room) room = length;
  if (request != USB_REQ_GET_DESCRIPTOR || type != USB_DT_STRING_TYPE) return;
  int n = string_descriptor(*ep, index, buf + SETUP_PACKET_SIZE, room);
  if (n < 0) return;
  urb->actual_length = n;
  urb->status = 0;
}

gboolean on_submit(SimEndpoint *ep, UMockdevIoctlClient *client) {
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  GError *error = nullptr;
  UMockdevIoctlData *urb_data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (urb_data == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  auto *urb = reinterpret_cast<usbdevfs_urb *>(urb_data->data);
  UMockdevIoctlData *buf_data = nullptr;
  if (urb->buffer_length > 0) {
    buf_data = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                           static_cast<gsize>(urb->buffer_length), &error);
    g_clear_error(&error);
  }
  if (buf_data != nullptr) answer_control_urb(ep, urb, buf_data->data);
  else urb->status = -EPIPE;
  g_queue_push_tail(&ep->pending, urb_data);  // the queue keeps the reference
  if (buf_data != nullptr) g_object_unref(buf_data);
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

gboolean on_reap(SimEndpoint *ep, UMockdevIoctlClient *client) {
  auto *urb_data = static_cast<UMockdevIoctlData *>(g_queue_pop_head(&ep->pending));
  if (urb_data == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return TRUE;
  }
  // The argument holds the address of the caller's URB pointer.
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  GError *error = nullptr;
  UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), &error);
  if (slot == nullptr) {
    g_clear_error(&error);
    g_object_unref(urb_data);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  umockdev_ioctl_data_set_ptr(slot, 0, urb_data);
  g_object_unref(urb_data);
  g_object_unref(slot);
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

gboolean on_discard(SimEndpoint *, UMockdevIoctlClient *client) {
  // Every URB completes at once, so there is never one left to cancel.
  umockdev_ioctl_client_complete(client, -1, EINVAL);
  return TRUE;
}

gboolean handle_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer) {
  const char *devnode = umockdev_ioctl_client_get_devnode(client);
  std::lock_guard<std::mutex> guard(endpoints_lock);
  auto found = endpoints.find(devnode ? devnode : "");
  if (found == endpoints.end()) return FALSE;
  SimEndpoint *ep = found->second;
  gulong request = umockdev_ioctl_client_get_request(client);
  if (request == USBDEVFS_SUBMITURB) return on_submit(ep, client);
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) return on_reap(ep, client);
  if (request == USBDEVFS_DISCARDURB) return on_discard(ep, client);
  return FALSE;  // umockdev's default: the request is not supported
}

// Value of the line "<prefix>VALUE" in a description, with a trailing
// literal "\n" (umockdev's way of writing a sysfs line end) removed.
std::string field(const std::string &text, const char *prefix) {
  size_t at = 0;
  size_t plen = strlen(prefix);
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, plen, prefix) == 0) {
      std::string value = text.substr(at + plen, end - at - plen);
      if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\\n") == 0)
        value.resize(value.size() - 2);
      return value;
    }
    at = end + 1;
  }
  return std::string();
}

bool attach_endpoint(UMockdevTestbed *bed, const std::string &devnode, const std::string &product) {
  {
    std::lock_guard<std::mutex> guard(endpoints_lock);
    auto *ep = new SimEndpoint();
    ep->product = product;
    g_queue_init(&ep->pending);
    endpoints[devnode] = ep;  // a node plugged again gets a fresh endpoint
  }
  auto *handler = static_cast<UMockdevIoctlBase *>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handle_ioctl), nullptr);
  GError *error = nullptr;
  bool ok = umockdev_testbed_attach_ioctl(bed, devnode.c_str(), handler, &error);
  if (!ok) {
    fprintf(stderr, "usb sim: cannot emulate %s: %s\n", devnode.c_str(),
            error ? error->message : "?");
    g_clear_error(&error);
  }
  g_object_unref(handler);  // the testbed keeps it while attached
  return ok;
}

// The description without its lines that begin with `prefix`.
std::string without_line(const std::string &text, const char *prefix) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, strlen(prefix), prefix) != 0) out.append(text, at, end - at).append("\n");
    at = end + 1;
  }
  return out;
}

// A node that cannot be opened: a dangling link in the testbed hides the
// file (running as root, permissions alone would not stop the open), and
// hides a real /dev node of the same name too.
void block_devnode(UMockdevTestbed *bed, const std::string &devnode) {
  gchar *root = umockdev_testbed_get_root_dir(bed);
  std::string file = std::string(root) + devnode;
  g_free(root);
  unlink(file.c_str());
  if (symlink("/nonexistent/zon-sim-no-access", file.c_str()) != 0)
    fprintf(stderr, "usb sim: cannot block %s\n", devnode.c_str());
}

}  // namespace

bool usb_sim_preloaded() {
  const char *preload = g_getenv("LD_PRELOAD");
  return preload != nullptr && strstr(preload, "libumockdev-preload") != nullptr;
}

UMockdevTestbed *usb_sim_start() {
  if (!usb_sim_preloaded()) {
    fprintf(stderr, "usb sim: not running under the umockdev preload "
                    "(start with umockdev-wrapper)\n");
    return nullptr;
  }
  return umockdev_testbed_new();
}

std::string usb_sim_describe(const UsbSimDevice &dev) {
  bool has_product = dev.product != nullptr && dev.product[0] != '\0';
  char text[2048];
  int n = snprintf(
      text, sizeof text,
      "P: /devices/pci0000:00/0000:00:14.0/usb%u/%u-%u\n"
      "E: BUSNUM=%03u\n"
      "E: DEVNUM=%03u\n"
      "E: DEVTYPE=usb_device\n"
      "E: DRIVER=usb\n"
      "E: PRODUCT=%x/%x/100\n"
      "E: SUBSYSTEM=usb\n"
      "A: busnum=%u\\n\n"
      "A: devnum=%u\\n\n"
      "A: idVendor=%04x\\n\n"
      "A: idProduct=%04x\\n\n"
      "A: product=%s\\n\n"
      "A: speed=12\\n\n"
      "H: descriptors=1201000200000040%02X%02X%02X%02X000100%02X0001"
      "0902120001010080320904000000FF000000\n",
      dev.bus, dev.bus, dev.addr, dev.bus, dev.addr, dev.vid, dev.pid, dev.bus, dev.addr,
      dev.vid, dev.pid, has_product ? dev.product : "", dev.vid & 0xFF, (dev.vid >> 8) & 0xFF,
      dev.pid & 0xFF, (dev.pid >> 8) & 0xFF, has_product ? PRODUCT_STRING_INDEX : 0);
  std::string out(text, n > 0 ? static_cast<size_t>(n) : 0);
  char node[160];
  snprintf(node, sizeof node, "N: bus/usb/%03u/%03u\nE: DEVNAME=/dev/bus/usb/%03u/%03u\n%s",
           dev.bus, dev.addr, dev.bus, dev.addr, dev.openable ? "" : "E: ZON_SIM_NO_ACCESS=1\n");
  out.insert(out.find('\n') + 1, node);
  return out;
}

bool usb_sim_plug_text(UMockdevTestbed *bed, const std::string &text) {
  if (bed == nullptr) return false;
  std::string path = field(text, "P: ");
  std::string node = field(text, "N: ");
  unsigned bus = static_cast<unsigned>(strtoul(field(text, "A: busnum=").c_str(), nullptr, 10));
  unsigned addr = static_cast<unsigned>(strtoul(field(text, "A: devnum=").c_str(), nullptr, 10));
  if (path.empty() || bus == 0 || addr == 0) {
    fprintf(stderr, "usb sim: a description needs P:, busnum and devnum\n");
    return false;
  }
  size_t eq = node.find('=');
  if (eq != std::string::npos) node.resize(eq);
  PluggedDevice plugged{"/sys" + path, node.empty() ? std::string() : "/dev/" + node};
  bool no_access = field(text, "E: ZON_SIM_NO_ACCESS=") == "1";

  // Adding a device sends its "add" uevent at once, so whatever answers its
  // node must be in place before: the ioctl handler is attached first, and a
  // node that must not open is left out (and blocked right after).
  std::string description = text;
  if (!plugged.devnode.empty() && !no_access)
    attach_endpoint(bed, plugged.devnode, field(text, "A: product="));
  if (no_access) description = without_line(text, "N: ");
  GError *error = nullptr;
  if (!umockdev_testbed_add_from_string(bed, description.c_str(), &error)) {
    fprintf(stderr, "usb sim: %s\n", error ? error->message : "cannot add device");
    g_clear_error(&error);
    return false;
  }
  if (no_access && !plugged.devnode.empty()) block_devnode(bed, plugged.devnode);
  std::lock_guard<std::mutex> guard(registry_lock);
  registry[{bus, addr}] = plugged;
  return true;
}

bool usb_sim_plug_file(UMockdevTestbed *bed, const char *path) {
  gchar *contents = nullptr;
  GError *error = nullptr;
  if (!g_file_get_contents(path, &contents, nullptr, &error)) {
    fprintf(stderr, "usb sim: %s\n", error ? error->message : path);
    g_clear_error(&error);
    return false;
  }
  bool ok = usb_sim_plug_text(bed, contents);
  g_free(contents);
  return ok;
}

bool usb_sim_plug(UMockdevTestbed *bed, const UsbSimDevice &dev) {
  return usb_sim_plug_text(bed, usb_sim_describe(dev));
}

bool usb_sim_unplug(UMockdevTestbed *bed, unsigned bus, unsigned addr) {
  PluggedDevice plugged;
  {
    std::lock_guard<std::mutex> guard(registry_lock);
    auto it = registry.find({bus, addr});
    if (it == registry.end()) return false;
    plugged = it->second;
    registry.erase(it);
  }
  // As the kernel does, the device leaves its bus directory first (so an
  // enumeration woken by the event no longer finds it), then the "remove"
  // uevent goes out while its own directory still describes it, then the
  // rest of it goes.
  gchar *sys_dir = umockdev_testbed_get_sys_dir(bed);
  gchar *name = g_path_get_basename(plugged.syspath.c_str());
  std::string bus_link = std::string(sys_dir) + "/bus/usb/devices/" + name;
  g_free(name);
  g_free(sys_dir);
  unlink(bus_link.c_str());
  umockdev_testbed_uevent(bed, plugged.syspath.c_str(), "remove");
  if (!plugged.devnode.empty()) umockdev_testbed_detach_ioctl(bed, plugged.devnode.c_str(), nullptr);
  umockdev_testbed_remove_device(bed, plugged.syspath.c_str());
  return true;
}
