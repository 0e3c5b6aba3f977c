// The EVK firmware window: its layout, the device combo kept in step with
// the USB scan, the read-version and upgrade commands with their time
// limits, the firmware chooser, and the 100 ms timer that shows the state.
//
// A command's handlers work on upfws[0].command, which lives for the whole
// process; they touch a widget only through the record's references, which
// the window's "destroy" clears. So an upgrade can finish after its window
// is gone, and a read stopped with its window never reaches a freed widget.
#include "evk_upgrade.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "device_list.h"
#include "device_lock.h"
#include "output_log.h"
#include "startup.h"
#include "tool_run.h"
#include "ui_common.h"

UpfwInfo upfws[1];

namespace {

UpfwInfo &upfw = upfws[0];
int read_limit_ms = kUpfwReadLimitMs;
int upgrade_silence_ms = kUpfwUpgradeSilenceMs;

enum {
  DEVICE_TIMER_MS = 1000,
  STATE_TIMER_MS = 100,
  DEV_NAME_CAP = 16,
  END_DETAIL_CAP = 64,
};

// What an ignored press says in the bar.
const char kNoEvk[] = "No EVK";
const char kDeviceBusy[] = "Device busy";
const char kEvkGone[] = "The EVK is no longer connected.";
const char kNoFirmware[] = "No firmware file";

// ---- the bar and the buttons ----

void set_state(int state, const char *text) {
  upfw.state = state;
  copy_text(upfw.status_text, text);
}

// A note for a press that ran nothing: shown at once in the bar, while the
// state and its text stay (a running command's text comes back at the next
// tick).
void show_notice(const char *text) {
  if (upfw.progress_bar) gtk_progress_bar_set_text(GTK_PROGRESS_BAR(upfw.progress_bar), text);
}

void set_buttons_sensitive(bool sensitive) {
  gtk_widget_set_sensitive(upfw.read_btn, sensitive);
  gtk_widget_set_sensitive(upfw.upgrade_btn, sensitive);
}

void show_state() {
  GtkProgressBar *bar = GTK_PROGRESS_BAR(upfw.progress_bar);
  if (upfw.state == UPFW_STATE_ENDED) {
    set_buttons_sensitive(true);
    gtk_progress_bar_set_fraction(bar, 1.0);
    gtk_progress_bar_set_text(bar, upfw.status_text);
    upfw.state = UPFW_STATE_SHOWN;
  } else if (upfw.state == UPFW_STATE_RUNNING) {
    set_buttons_sensitive(false);
    gtk_progress_bar_set_text(bar, upfw.status_text);
    gtk_progress_bar_pulse(bar);
  }
}

gboolean upfw_state_tick(gpointer) {
  show_state();
  return G_SOURCE_CONTINUE;
}

// ---- the device combo ----

// Follows the combo: the chosen EVK is remembered by bus and address.
void upfw_dev_combo_changed(GtkComboBox *combo, gpointer) {
  int active = gtk_combo_box_get_active(combo);
  EvkLink node;
  upfw.dev_chosen = active >= 0 && link_copy_n(evk_link, active, &node);
  if (active >= 0 && !upfw.dev_chosen) puts("list evk link is null.");
  if (upfw.dev_chosen) {
    upfw.dev_bus = node.bus;
    upfw.dev_device = node.device;
  }
}

// One "Dev%d" entry per listed EVK, the first one chosen.
void fill_dev_combo() {
  int count;
  {
    DeviceListGuard guard(device_list_mutex());
    count = link_count(evk_link);
  }
  GtkComboBoxText *combo = GTK_COMBO_BOX_TEXT(upfw.dev_combo);
  gtk_combo_box_text_remove_all(combo);
  for (int i = 0; i < count; ++i) {
    char name[DEV_NAME_CAP];
    snprintf(name, sizeof name, "Dev%d", i + 1);
    gtk_combo_box_text_append_text(combo, name);
  }
  if (count > 0) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  else upfw.dev_chosen = false;
}

gboolean upfw_device_tick(gpointer) {
  if (upfw.dev_changed.exchange(0)) fill_dev_combo();
  return G_SOURCE_CONTINUE;
}

// ---- the firmware chooser ----

// The chooser shows the path the upgrade will use, or nothing when that
// file is gone (then the path is forgotten too).
void show_kept_fw_path() {
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(upfw.fw_chooser);
  if (upfw.fw_path[0] != '\0' && test_path_access(upfw.fw_path) == 1) {
    gtk_file_chooser_set_filename(chooser, upfw.fw_path);
  } else {
    upfw.fw_path[0] = '\0';
    gtk_file_chooser_unselect_all(chooser);
  }
}

void upfw_fw_chooser_file_set(GtkFileChooserButton *button, gpointer) {
  gchar *path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(button));
  if (path == nullptr) return;
  if (upfw_fw_path_fits(path)) {
    copy_text(upfw.fw_path, path);
  } else {
    gchar *text = g_strdup_printf(
        "The firmware path is too long (%zu characters; at most %d fit).\n"
        "Move the file to a shorter path and choose it again.",
        strlen(path), UPFW_FW_PATH_CAP - 1);
    msg_dialog(GTK_WINDOW(upfw.window), text, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK);
    g_free(text);
    // The dialog runs the main loop; the window may have gone meanwhile.
    if (upfw.fw_chooser != nullptr) show_kept_fw_path();
  }
  g_free(path);
}

// ---- the running command ----

void command_output(ToolRun *, const char *piece, size_t, void *data) {
  auto *command = static_cast<UpfwCommand *>(data);
  if (command->op == UPFW_OP_UPGRADE) {
    command->last_output_us = g_get_monotonic_time();
    log_queue_text(piece);
    return;
  }
  // A read looks for the first version line; the rest of its output is
  // still read to the end, so the tool never dies of a closed pipe.
  if (command->version_found || command->abandoned) return;
  command->version_found =
      upfw_version_from_line(piece, command->version, sizeof command->version);
  if (command->version_found && upfw.version_entry != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(upfw.version_entry), command->version);
  }
}

void log_with_time(const char *text) {
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  gchar *line = g_strconcat(stamp, text, nullptr);
  log_queue_text(line);
  g_free(line);
}

// Why an upgrade failed, as the log tells it: "" on success.
void describe_end(const UpfwCommand &command, int wait_status, bool exit_ok, char *out,
                  size_t cap) {
  out[0] = '\0';
  if (command.timed_out) {
    snprintf(out, cap, ": no output for %d s", (upgrade_silence_ms + 999) / 1000);
  } else if (exit_ok) {
    return;
  } else if (WIFEXITED(wait_status)) {
    snprintf(out, cap, ": exit status %d", WEXITSTATUS(wait_status));
  } else if (WIFSIGNALED(wait_status)) {
    snprintf(out, cap, ": killed by signal %d", WTERMSIG(wait_status));
  }
}

void log_upgrade_end(const UpfwCommand &command, const char *end_text, int wait_status,
                     bool exit_ok) {
  char detail[END_DETAIL_CAP];
  describe_end(command, wait_status, exit_ok, detail, sizeof detail);
  gchar *text = g_strdup_printf("EVK upgrade of bus %u device %u: %s%s\n", command.bus,
                                command.device, end_text, detail);
  log_with_time(text);
  g_free(text);
}

void command_exited(ToolRun *run, int wait_status, void *data) {
  auto *command = static_cast<UpfwCommand *>(data);
  bool exit_ok = g_spawn_check_wait_status(wait_status, nullptr);
  g_message("Child %i exited %s", tool_run_pid(run), exit_ok ? "normally" : "abnormally");
  if (command->limit_source != 0) g_source_remove(command->limit_source);
  command->limit_source = 0;
  UpfwEnding ending{exit_ok, command->timed_out, command->version_found};
  const char *text = upfw_end_text(command->op, ending);
  if (command->op == UPFW_OP_UPGRADE) log_upgrade_end(*command, text, wait_status, exit_ok);
  bool quiet = command->abandoned;
  command->op = UPFW_OP_NONE;
  command->run = nullptr;
  dev_lock_release();
  if (!quiet) set_state(UPFW_STATE_ENDED, text);
}

gboolean read_limit_reached(gpointer) {
  UpfwCommand &command = upfw.command;
  command.limit_source = 0;
  command.timed_out = true;
  tool_run_kill(command.run);
  return G_SOURCE_REMOVE;
}

// Checks the upgrade's silence when it may have lasted the whole limit, and
// comes back when the last output was later than that.
gboolean upgrade_silence_check(gpointer) {
  UpfwCommand &command = upfw.command;
  gint64 silent_ms = (g_get_monotonic_time() - command.last_output_us) / 1000;
  if (silent_ms < upgrade_silence_ms) {
    guint wait_ms = static_cast<guint>(upgrade_silence_ms - silent_ms) + 1;
    command.limit_source = g_timeout_add(wait_ms, upgrade_silence_check, nullptr);
    return G_SOURCE_REMOVE;
  }
  command.limit_source = 0;
  command.timed_out = true;
  tool_run_kill(command.run);
  return G_SOURCE_REMOVE;
}

// Starts argv for the chosen EVK, with the device lock already taken. On
// failure gives the lock back and returns false.
bool start_command(UpfwOp op, char **argv) {
  static const ToolRunHandlers handlers = {command_output, command_exited};
  UpfwCommand &command = upfw.command;
  command = UpfwCommand{};
  command.op = op;
  command.bus = upfw.dev_bus;
  command.device = upfw.dev_device;
  command.run = tool_run_start(argv, &handlers, &command);
  if (command.run != nullptr) return true;
  command.op = UPFW_OP_NONE;
  dev_lock_release();
  return false;
}

// ---- the buttons ----

// The checks every press makes before it runs anything; each refusal says
// in the bar why nothing happened.
bool ready_to_run() {
  if (upfw.command.op != UPFW_OP_NONE) {
    show_notice(kDeviceBusy);
    return false;
  }
  if (!upfw.dev_chosen) {
    show_notice(kNoEvk);
    return false;
  }
  bool present;
  {
    DeviceListGuard guard(device_list_mutex());
    present = link_find(evk_link, upfw.dev_bus, upfw.dev_device) != nullptr;
  }
  if (!present) show_notice(kEvkGone);
  return present;
}

bool take_device_lock(UpfwOp op) {
  bool taken;
  if (upfw_lock_may_wait(op, get_dev_mutex_use())) {
    dev_lock_wait();
    taken = true;
  } else {
    taken = dev_lock_try();
  }
  if (!taken) {
    show_notice(kDeviceBusy);
    return false;
  }
  set_dev_mutex_use(DEV_USER_EVK_UPGRADE);
  return true;
}

void upfw_read_btn_clicked(GtkButton *, gpointer) {
  if (!ready_to_run() || !take_device_lock(UPFW_OP_READ)) return;
  char **argv = upfw_read_words(file_path.PATH_TOOL, upfw.dev_bus, upfw.dev_device);
  bool started = start_command(UPFW_OP_READ, argv);
  g_strfreev(argv);
  gtk_entry_set_text(GTK_ENTRY(upfw.version_entry), "");
  if (!started) {
    set_state(UPFW_STATE_ENDED, "Read Fail");
    return;
  }
  set_state(UPFW_STATE_RUNNING, "Reading version...");
  show_state();
  upfw.command.limit_source = g_timeout_add(static_cast<guint>(read_limit_ms), read_limit_reached,
                                            nullptr);
}

void upfw_upgrade_btn_clicked(GtkButton *, gpointer) {
  if (!ready_to_run()) return;
  if (test_path_access(upfw.fw_path) != 1) {
    puts("path have no find.");
    show_notice(kNoFirmware);
    return;
  }
  if (!take_device_lock(UPFW_OP_UPGRADE)) return;
  char **argv =
      upfw_upgrade_words(file_path.PATH_TOOL, upfw.fw_path, upfw.dev_bus, upfw.dev_device);
  bool started = start_command(UPFW_OP_UPGRADE, argv);
  g_strfreev(argv);
  gchar *note;
  if (!started) {
    note = g_strdup_printf("EVK upgrade: the tool %s could not be started\n", file_path.PATH_TOOL);
    set_state(UPFW_STATE_ENDED, "Upgrade Fail");
  } else {
    UpfwCommand &command = upfw.command;
    printf("gpid %d\n", tool_run_pid(command.run));
    note = g_strdup_printf("EVK upgrade of bus %u device %u with %s\n", command.bus,
                           command.device, upfw.fw_path);
    set_state(UPFW_STATE_RUNNING, "Upgrade Running...");
    command.last_output_us = g_get_monotonic_time();
    command.limit_source = g_timeout_add(static_cast<guint>(upgrade_silence_ms),
                                         upgrade_silence_check, nullptr);
  }
  log_with_time(note);
  g_free(note);
  show_state();
}

// ---- the window ----

gboolean upfw_window_delete_event(GtkWidget *window, GdkEvent *, gpointer) {
  puts("upfw_window_delete_event");
  gtk_widget_destroy(window);
  return TRUE;
}

// However the window goes, a read goes with it; an upgrade runs on.
void upfw_window_destroyed(GtkWidget *, gpointer) {
  UpfwCommand &command = upfw.command;
  if (command.op == UPFW_OP_READ) {
    command.abandoned = true;
    tool_run_kill(command.run);
  }
  upfw_info_clear(0);
}

GtkWidget *packed_row(GtkWidget *parent) {
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
  gtk_widget_set_margin_top(row, 5);
  gtk_widget_set_margin_bottom(row, 5);
  gtk_box_pack_start(GTK_BOX(parent), row, FALSE, FALSE, 0);
  return row;
}

void build_dev_row(GtkWidget *parent) {
  upfw.dev_box = packed_row(parent);
  upfw.dev_combo = gtk_combo_box_text_new();
  gtk_widget_set_margin_end(upfw.dev_combo, 3);
  gtk_box_pack_start(GTK_BOX(upfw.dev_box), upfw.dev_combo, TRUE, TRUE, 0);
  g_signal_connect(upfw.dev_combo, "changed", G_CALLBACK(upfw_dev_combo_changed), nullptr);

  GtkWidget *version = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  upfw.version_label = gtk_label_new("version: ");
  upfw.version_entry = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(upfw.version_entry), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(upfw.version_entry), 5);
  gtk_widget_set_margin_end(upfw.version_entry, 3);
  gtk_box_pack_start(GTK_BOX(version), upfw.version_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(version), upfw.version_entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(upfw.dev_box), version, TRUE, TRUE, 0);

  upfw.read_btn = btn_init_png("read version", "/read.png");
  gtk_widget_set_margin_end(upfw.read_btn, 3);
  gtk_box_pack_end(GTK_BOX(upfw.dev_box), upfw.read_btn, TRUE, TRUE, 0);
  g_signal_connect(upfw.read_btn, "clicked", G_CALLBACK(upfw_read_btn_clicked), nullptr);
}

void build_path_row(GtkWidget *parent) {
  upfw.path_box = packed_row(parent);
  upfw.path_label = gtk_label_new("choose fw path: ");
  gtk_box_pack_start(GTK_BOX(upfw.path_box), upfw.path_label, TRUE, TRUE, 0);

  upfw.fw_chooser = gtk_file_chooser_button_new("choose fw bin", GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_file_chooser_button_set_width_chars(GTK_FILE_CHOOSER_BUTTON(upfw.fw_chooser), 15);
  gtk_box_pack_start(GTK_BOX(upfw.path_box), upfw.fw_chooser, TRUE, TRUE, 0);
  g_signal_connect(upfw.fw_chooser, "file-set", G_CALLBACK(upfw_fw_chooser_file_set), nullptr);

  upfw.upgrade_btn = btn_init_png("upgrade", "/upgrade.png");
  gtk_box_pack_start(GTK_BOX(upfw.path_box), upfw.upgrade_btn, TRUE, TRUE, 0);
  g_signal_connect(upfw.upgrade_btn, "clicked", G_CALLBACK(upfw_upgrade_btn_clicked), nullptr);
}

void build_progress_bar(GtkWidget *parent) {
  upfw.progress_bar = gtk_progress_bar_new();
  GtkProgressBar *bar = GTK_PROGRESS_BAR(upfw.progress_bar);
  gtk_progress_bar_set_fraction(bar, 0.0);
  gtk_progress_bar_set_show_text(bar, TRUE);
  gtk_progress_bar_set_text(bar, "ready");
  gtk_progress_bar_set_pulse_step(bar, 0.1);
  gtk_box_pack_end(GTK_BOX(parent), upfw.progress_bar, FALSE, FALSE, 0);
}

void build_window() {
  upfw.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *window = GTK_WINDOW(upfw.window);
  gtk_window_set_title(window, "Upgrade Burning EVK Firmware");
  if (home.main_window != nullptr) {
    gtk_window_set_transient_for(window, GTK_WINDOW(home.main_window));
  }
  gtk_window_set_default_size(window, 400, 150);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(column), 6);
  gtk_container_add(GTK_CONTAINER(window), column);
  build_dev_row(column);
  build_path_row(column);
  build_progress_bar(column);
  g_signal_connect(upfw.window, "delete-event", G_CALLBACK(upfw_window_delete_event), nullptr);
  g_signal_connect(upfw.window, "destroy", G_CALLBACK(upfw_window_destroyed), nullptr);
}

}  // namespace

void upfw_info_clear(int) {
  if (upfw.device_timer != 0) g_source_remove(upfw.device_timer);
  if (upfw.state_timer != 0) g_source_remove(upfw.state_timer);
  upfw.device_timer = 0;
  upfw.state_timer = 0;
  upfw.in_use = 0;
  upfw.dev_changed = 0;
  upfw.state = UPFW_STATE_ENDED;
  upfw.dev_chosen = false;
  upfw.window = upfw.dev_box = upfw.path_box = nullptr;
  upfw.version_label = upfw.version_entry = upfw.path_label = nullptr;
  upfw.fw_chooser = upfw.dev_combo = upfw.progress_bar = nullptr;
  upfw.read_btn = upfw.upgrade_btn = nullptr;
}

void upfw_init() {
  if (upfw.in_use) {
    gtk_window_present(GTK_WINDOW(upfw.window));
    return;
  }
  // In use before the combo is filled, so a change that the scan makes
  // meanwhile is not missed.
  upfw.in_use = 1;
  build_window();
  show_kept_fw_path();
  fill_dev_combo();
  if (upfw.command.op == UPFW_OP_UPGRADE) {
    set_state(UPFW_STATE_RUNNING, "Upgrade Running...");
  } else {
    set_state(UPFW_STATE_ENDED, "Ready");
  }
  show_state();
  upfw.device_timer = g_timeout_add(DEVICE_TIMER_MS, upfw_device_tick, nullptr);
  upfw.state_timer = g_timeout_add(STATE_TIMER_MS, upfw_state_tick, nullptr);
  gtk_widget_show_all(upfw.window);
}

void upfw_note_device_change() {
  if (upfws[0].in_use) upfws[0].dev_changed = 1;
}

bool upfw_upgrade_running() { return upfw.command.op == UPFW_OP_UPGRADE; }

void upfw_set_time_limits(int read_limit_ms_value, int upgrade_silence_ms_value) {
  read_limit_ms = read_limit_ms_value;
  upgrade_silence_ms = upgrade_silence_ms_value;
}
