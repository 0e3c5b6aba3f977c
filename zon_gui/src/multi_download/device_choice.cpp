// The device choice of a multi-download window; see device_choice.h.
#include "device_choice.h"

#include <cstdio>
#include <string>

#include "bounded_text.h"

namespace {

// Both fields must agree. A node that names the window but is unticked still belongs to it without
// being downloaded to, which is the state apply_device_choice leaves after an untick.
bool ticked_for(const EvkLink *node, int window) {
  return node->mdl_checked == 1 && node->mdl_window == static_cast<uint32_t>(window);
}

// A tick under MDL_WINDOW_NONE counts as nobody's, so config_rows shows such a device ticked in
// whichever window asks.
bool ticked_elsewhere(const EvkLink *node, int window) {
  return node->mdl_checked == 1 && node->mdl_window != static_cast<uint32_t>(window) &&
         node->mdl_window != MDL_WINDOW_NONE;
}

std::vector<ConfiguredDevice> devices_ticked_for(const EvkLink *list, int window) {
  std::vector<ConfiguredDevice> out;
  int dev_no = 0;
  // The walk starts after the head node, which is not counted as a device; a null list gives an
  // empty result.
  for (const EvkLink *node = list ? list->next : nullptr; node; node = node->next) {
    // Counted before the test, so the number is the position in the whole list: with three EVKs
    // and just the second ticked, dev_no is 2.
    ++dev_no;
    if (!ticked_for(node, window)) continue;
    ConfiguredDevice device;
    device.bus = node->bus;
    device.device = node->device;
    device.dev_no = dev_no;
    device.label = node->label;
    copy_text(device.chip, node->chip);
    out.push_back(device);
  }
  return out;
}

std::string dev_name(int dev_no) { return "Dev" + std::to_string(dev_no); }

// Without a saved label, bus 1 and address 7 give "EVK 1:7".
std::string gone_device_name(const ConfiguredDevice &device) {
  if (!evk_label_is_none(device.label.c_str())) return device.label;
  return "EVK " + std::to_string(device.bus) + ":" + std::to_string(device.device);
}

}  // namespace

std::vector<ConfigRow> config_rows(const EvkLink *list, int window) {
  std::vector<ConfigRow> rows;
  int dev_no = 0;
  for (const EvkLink *node = list ? list->next : nullptr; node; node = node->next) {
    ConfigRow row;
    row.bus = node->bus;
    row.device = node->device;
    char label[EVK_LABEL_CAP];
    // The ids print in hexadecimal without padding, so 0x0123 reads "123"; snprintf cuts a label
    // that would pass EVK_LABEL_CAP.
    snprintf(label, sizeof label, "Dev%d(vid:%0x,pid:%0x)", ++dev_no, node->vid, node->pid);
    row.label = label;
    row.chip = download_chip_shown(node->chip);
    row.other_window = ticked_elsewhere(node, window);
    // A row taken by another window comes back from an untouched dialog as unticked, and
    // apply_device_choice then drops it because this window does not own the node.
    row.ticked = !row.other_window && node->mdl_checked == 1;
    rows.push_back(row);
  }
  return rows;
}

// The first pass reads and collects, the second writes, so both early returns leave the list and
// *configured as they were. Pending holds node pointers between the passes, which is why the
// caller's lock must span the whole call.
ChoiceResult apply_device_choice(EvkLink *list, int window,
                                 const std::vector<DeviceChoice> &choices,
                                 std::vector<ConfiguredDevice> *configured) {
  struct Pending {
    EvkLink *node;
    bool ticked;
    bool has_code;
    char code[DL_CHIP_CODE_CAP];
  };
  std::vector<Pending> pending;
  for (const DeviceChoice &choice : choices) {
    EvkLink *node = link_find(list, choice.bus, choice.device);
    if (node == nullptr) continue;
    // A ticked choice goes on even when another window holds the node, and takes it over below. An
    // unticked one from a window that is not the owner must stop here, or it would clear the
    // owner's tick.
    if (!choice.ticked && node->mdl_window != static_cast<uint32_t>(window)) continue;
    Pending p{node, choice.ticked, false, {}};
    // Read for unticked choices too: an accepted text is stored with the untick, any other leaves
    // the node's chip unchanged.
    p.has_code = download_chip_code(choice.chip_text.c_str(), p.code);
    if (p.ticked && !p.has_code) return ChoiceResult::kChipMissing;
    pending.push_back(p);
  }
  if (pending.empty()) return ChoiceResult::kNothingToSave;
  for (const Pending &p : pending) {
    p.node->mdl_checked = p.ticked ? 1 : 0;
    // Written for an untick as well, so the window keeps the device and a later save with the row
    // still unticked counts as kSaved.
    p.node->mdl_window = static_cast<uint32_t>(window);
    if (p.has_code) copy_text(p.node->chip, p.code);
  }
  if (configured != nullptr) *configured = devices_ticked_for(list, window);
  return ChoiceResult::kSaved;
}

DownloadDevices download_devices(EvkLink *list, int window,
                                 std::vector<ConfiguredDevice> *configured) {
  DownloadDevices out;
  const std::vector<ConfiguredDevice> remembered_devices =
      configured ? *configured : std::vector<ConfiguredDevice>{};
  std::vector<ConfiguredDevice> gone;
  int dev_no = 0;
  for (const EvkLink *node = list ? list->next : nullptr; node; node = node->next) {
    ++dev_no;
    if (!ticked_for(node, window)) continue;
    // One unusable chip does not stop the press: the other devices are still returned, and the
    // flag tells the caller that one was left out.
    if (!download_chip_accepted(node->chip)) {
      out.chip_missing = true;
      continue;
    }
    DownloadDevice device;
    device.bus = node->bus;
    device.device = node->device;
    device.dev_no = dev_no;
    device.name = dev_name(dev_no);
    copy_text(device.chip, node->chip);
    out.devices.push_back(device);
  }
  // Example: two devices were saved and the first is unplugged. The second is now found at
  // position 1 and named "Dev1" above; the first follows here under its saved label, so the two
  // names do not clash.
  for (const ConfiguredDevice &remembered : remembered_devices) {
    if (link_find(list, remembered.bus, remembered.device) != nullptr) {
      continue;  // still there: ticked for us (above) or taken by another window
    }
    DownloadDevice device;
    device.bus = remembered.bus;
    device.device = remembered.device;
    device.dev_no = remembered.dev_no;
    device.name = gone_device_name(remembered);
    copy_text(device.chip, remembered.chip);
    device.gone = true;
    out.devices.push_back(device);
    gone.push_back(remembered);
  }
  if (configured != nullptr) {
    std::vector<ConfiguredDevice> now = devices_ticked_for(list, window);
    // The gone devices are kept so that the next press reports them again. They drop out once
    // their bus and address are listed again, or when a save replaces *configured.
    now.insert(now.end(), gone.begin(), gone.end());
    *configured = now;
  }
  return out;
}

std::vector<DlRequest> download_requests(const std::vector<ItemRow> &rows,
                                         const std::vector<DownloadDevice> &devices) {
  std::vector<DlRequest> requests;
  for (const DownloadDevice &device : devices) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const ItemRow &row = rows[i];
      if (!row.has_start || row.start.empty() || !row.has_file || row.file.empty()) continue;
      DlRequest request;
      request.file = row.file;
      request.addr = row.start;
      copy_text(request.chip, device.chip);
      request.bus = device.bus;
      request.device = device.device;
      // The index counts skipped rows too: with rows 0 and 2 filled and row 1 empty, the items are
      // 1 and 3, matching the table.
      request.item_no = static_cast<int>(i) + 1;
      request.dev_no = device.dev_no;
      request.name = device.name;
      // A gone device gets its requests like a present one, so its items are passed on with this
      // mark rather than dropped.
      request.device_gone = device.gone;
      requests.push_back(request);
    }
  }
  return requests;
}
