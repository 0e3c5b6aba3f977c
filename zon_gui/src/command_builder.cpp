// The main window's command builder; see command_builder.h.
#include "command_builder.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>

#include "app_state.h"
#include "command_words.h"
#include "device_list.h"

namespace {

// Copies bus and address of the selected device out of evk_link while the
// list lock is held, so a scan pass cannot free the node under us.
bool selected_device(CommandDevice *out) {
  DeviceListGuard guard(device_list_mutex());
  const EvkLink *node = link_list_n(evk_link, home.dev_index);
  if (node == nullptr) return false;
  out->bus = node->bus;
  out->device = node->device;
  return true;
}

}  // namespace

char **set_cmd_v(const char *const *args) {
  CommandDevice dev{};
  if (!selected_device(&dev)) {
    printf(" No devices found ! \n");
    fflush(stdout);
    return nullptr;
  }
  return command_words_for_device(args, dev, conn_mode_is_usb());
}

char **set_cmd_list(const char *tool_path, const std::vector<std::string> &args) {
  std::vector<const char *> argv = {tool_path};
  for (const std::string &arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return set_cmd_v(argv.data());
}

char **set_cmd(const char *first, ...) {
  std::vector<const char *> args;
  args.push_back(first);
  va_list ap;
  va_start(ap, first);
  for (const char *arg = va_arg(ap, const char *); arg != nullptr;
       arg = va_arg(ap, const char *)) {
    args.push_back(arg);
  }
  va_end(ap);
  args.push_back(nullptr);
  return set_cmd_v(args.data());
}

