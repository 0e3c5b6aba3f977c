// Demo launcher: starts zon_gui (beside this program) on a simulated USB bus
// that holds one EVK (bus 1, product 0x4A61) and a mouse, and plugs or
// unplugs a second EVK while the window runs, so the device menu can be
// watched without hardware. Commands come from the terminal ("plug",
// "unplug", "quit") or as signals (SIGUSR1 plugs, SIGUSR2 unplugs).
//
// The simulation needs the umockdev preload; started without it, the
// launcher starts itself again under umockdev-wrapper. Arguments are passed
// on to zon_gui.
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "usb_testbed.h"

namespace {

const UsbSimDevice kFirstEvk{1, 5, 0x2E51, 0x4A61, "Vantor EVK", true};
const UsbSimDevice kSecondEvk{1, 6, 0x2E51, 0x4A61, "Vantor EVK", true};
const UsbSimDevice kMouse{1, 2, 0x046D, 0xC077, "USB Optical Mouse", true};

struct Demo {
  UMockdevTestbed *bed = nullptr;
  GMainLoop *loop = nullptr;
  GPid gui = 0;
  bool second_plugged = false;
};

void plug_second(Demo *demo) {
  if (demo->second_plugged) {
    puts("the second EVK is already plugged in");
    return;
  }
  demo->second_plugged = usb_sim_plug(demo->bed, kSecondEvk);
  puts(demo->second_plugged ? "second EVK plugged in (bus 1, device 6)" : "plugging failed");
}

void unplug_second(Demo *demo) {
  if (!demo->second_plugged) {
    puts("the second EVK is not plugged in");
    return;
  }
  usb_sim_unplug(demo->bed, kSecondEvk.bus, kSecondEvk.addr);
  demo->second_plugged = false;
  puts("second EVK unplugged");
}

void run_command(Demo *demo, const char *line) {
  if (strcmp(line, "plug") == 0) plug_second(demo);
  else if (strcmp(line, "unplug") == 0) unplug_second(demo);
  else if (strcmp(line, "quit") == 0) {
    if (demo->gui != 0) kill(demo->gui, SIGTERM);
    g_main_loop_quit(demo->loop);
  } else if (line[0] != '\0') puts("commands: plug, unplug, quit");
}

gboolean on_terminal(GIOChannel *channel, GIOCondition, gpointer data) {
  gchar *line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(line);
    return G_SOURCE_REMOVE;  // no terminal: signals still work
  }
  if (line != nullptr) {
    g_strstrip(line);
    run_command(static_cast<Demo *>(data), line);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

gboolean on_plug_signal(gpointer data) {
  plug_second(static_cast<Demo *>(data));
  return G_SOURCE_CONTINUE;
}

gboolean on_unplug_signal(gpointer data) {
  unplug_second(static_cast<Demo *>(data));
  return G_SOURCE_CONTINUE;
}

void on_gui_exit(GPid pid, gint, gpointer data) {
  auto *demo = static_cast<Demo *>(data);
  g_spawn_close_pid(pid);
  demo->gui = 0;
  g_main_loop_quit(demo->loop);
}

std::string own_directory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  gchar *dir = g_path_get_dirname(path);
  std::string out = dir;
  g_free(dir);
  return out;
}

// Starts the launcher again under the umockdev preload; returns only when
// that fails.
int restart_under_preload(char **argv) {
  int argc = 0;
  while (argv[argc]) ++argc;
  char **args = g_new0(char *, argc + 2);
  args[0] = g_strdup("umockdev-wrapper");
  std::string self = own_directory() + "/" + g_path_get_basename(argv[0]);
  args[1] = g_strdup(self.c_str());
  for (int i = 1; i < argc; ++i) args[i + 1] = argv[i];
  execvp(args[0], args);
  perror("zon_demo_usb: cannot start umockdev-wrapper");
  return 1;
}

bool start_gui(Demo *demo, int argc, char **argv) {
  std::string gui = own_directory() + "/zon_gui";
  char **args = g_new0(char *, argc + 1);
  args[0] = g_strdup(gui.c_str());
  for (int i = 1; i < argc; ++i) args[i] = argv[i];
  GError *error = nullptr;
  bool ok = g_spawn_async(nullptr, args, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                          &demo->gui, &error);
  if (!ok) fprintf(stderr, "zon_demo_usb: cannot start %s: %s\n", gui.c_str(), error->message);
  g_clear_error(&error);
  g_free(args[0]);
  g_free(args);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!usb_sim_preloaded()) return restart_under_preload(argv);

  Demo demo;
  demo.bed = usb_sim_start();
  if (demo.bed == nullptr) return 1;
  if (!usb_sim_plug(demo.bed, kFirstEvk) || !usb_sim_plug(demo.bed, kMouse)) return 1;
  demo.loop = g_main_loop_new(nullptr, FALSE);
  if (!start_gui(&demo, argc, argv)) return 1;

  g_child_watch_add(demo.gui, on_gui_exit, &demo);
  g_unix_signal_add(SIGUSR1, on_plug_signal, &demo);
  g_unix_signal_add(SIGUSR2, on_unplug_signal, &demo);
  GIOChannel *terminal = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(terminal, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_terminal, &demo);

  printf("Simulated USB: one EVK (bus 1, device 5, 2e51:4a61) and a mouse.\n"
         "Type \"plug\" or \"unplug\" for a second EVK (or send SIGUSR1 / SIGUSR2 to pid %d),\n"
         "\"quit\" to close the window.\n",
         static_cast<int>(getpid()));
  g_main_loop_run(demo.loop);
  g_io_channel_unref(terminal);
  return 0;
}
