// The EVK firmware window: its layout, the device combo kept in step with
// the USB scan, the read-version and upgrade commands with their time
// limits, the firmware chooser, and the 100 ms timer that shows the state.
//
// A command's handlers work on upfws[0].command, which lives for the whole
// process; they touch a widget only through the record's references, which
// the window's "destroy" clears. So an upgrade can finish after its window
// is gone, and a read stopped with its window never reaches a freed widget.
#include "evk_upgrade/evk_upgrade.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app_state.h"
#include "bar_style.h"
#include "command_words.h"
#include "device_list.h"
#include "history/burn_recording.h"
#include "history/history_writer.h"
#include "output_log.h"
#include "run/tool_run.h"
#include "startup.h"
#include "text_parse.h"
#include "ui_common.h"

UpfwInfo upfws[1];

namespace {

UpfwInfo &upfw = upfws[0];
int read_limit_ms = kUpfwReadLimitMs;
int upgrade_silence_ms = kUpfwUpgradeSilenceMs;

enum {
  DEVICE_TIMER_MS = 1000,
  STATE_TIMER_MS = 100,
  DEV_NAME_CAP = 32,
};

// What an ignored press says in the bar.
const char kNoEvk[] = "No EVK";
const char kDeviceBusy[] = "Device busy";
const char kEvkGone[] = "The EVK is no longer connected.";
const char kNoFirmware[] = "No firmware file";

// ---- the bar and the buttons ----

void set_state(int state, const char *text, BarLook look = BarLook::kRunning) {
  upfw.state = state;
  upfw.look = look;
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
    // An end fills the bar in its outcome's colour; before anything ran
    // the bar stays empty.
    bar_style_show(upfw.progress_bar, upfw.look);
    gtk_progress_bar_set_fraction(bar, upfw.look == BarLook::kIdle ? 0.0 : 1.0);
    gtk_progress_bar_set_text(bar, upfw.status_text);
    upfw.state = UPFW_STATE_SHOWN;
  } else if (upfw.state == UPFW_STATE_RUNNING) {
    set_buttons_sensitive(false);
    bar_style_show(upfw.progress_bar, BarLook::kRunning);
    gtk_progress_bar_set_text(bar, upfw.status_text);
    gtk_progress_bar_pulse(bar);
  }
}

gboolean upfw_state_tick(gpointer) {
  show_state();
  return G_SOURCE_CONTINUE;
}

// ---- the device combo and the version box ----

bool chosen_is(unsigned bus, unsigned device) {
  return upfw.dev_chosen && upfw.dev_bus == bus && upfw.dev_device == device;
}

// The version box shows the version read from the chosen EVK, or nothing:
// never one read from another EVK.
void show_known_version() {
  if (upfw.version_entry == nullptr) return;
  bool known = upfw.version_known && chosen_is(upfw.version_bus, upfw.version_device);
  gtk_entry_set_text(GTK_ENTRY(upfw.version_entry), known ? upfw.known_version.c_str() : "");
}

void forget_version(unsigned bus, unsigned device) {
  if (upfw.version_known && upfw.version_bus == bus && upfw.version_device == device) {
    upfw.version_known = false;
    upfw.known_version.clear();
  }
}

// Follows the combo: the chosen EVK is the one its entry was made for
// (the entry's id, "BUS:ADDRESS"), whatever the list looks like now.
void upfw_dev_combo_changed(GtkComboBox *combo, gpointer) {
  const gchar *id = gtk_combo_box_get_active_id(combo);
  unsigned bus = 0, device = 0;
  upfw.dev_chosen = id != nullptr && sscanf(id, "%u:%u", &bus, &device) == 2;
  if (gtk_combo_box_get_active(combo) >= 0 && !upfw.dev_chosen) puts("list evk link is null.");
  if (upfw.dev_chosen) {
    upfw.dev_bus = bus;
    upfw.dev_device = device;
  }
  show_known_version();
}

// One "Dev%d" entry per listed EVK, each tied to its EVK by its id; the
// first one chosen.
void fill_dev_combo() {
  std::vector<std::pair<unsigned, unsigned>> evks;
  {
    DeviceListGuard guard(device_list_mutex());
    for (const EvkLink *node = evk_link ? evk_link->next : nullptr; node; node = node->next) {
      evks.emplace_back(node->bus, node->device);
    }
  }
  GtkComboBoxText *combo = GTK_COMBO_BOX_TEXT(upfw.dev_combo);
  gtk_combo_box_text_remove_all(combo);
  for (size_t i = 0; i < evks.size(); ++i) {
    char name[DEV_NAME_CAP], id[32];
    snprintf(name, sizeof name, "Dev%zu", i + 1);
    snprintf(id, sizeof id, "%u:%u", evks[i].first, evks[i].second);
    gtk_combo_box_text_append(combo, id, name);
  }
  if (!evks.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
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
  if (!upfw.fw_path.empty() && test_path_access(upfw.fw_path.c_str()) == 1) {
    gtk_file_chooser_set_filename(chooser, upfw.fw_path.c_str());
  } else {
    upfw.fw_path.clear();
    gtk_file_chooser_unselect_all(chooser);
  }
}

// A chosen file that cannot be read is refused: the chooser goes back to
// the firmware an upgrade would write (or none), and the message says so,
// so the window never writes a file other than the one it shows.
void upfw_fw_chooser_file_set(GtkFileChooserButton *button, gpointer) {
  gchar *path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(button));
  if (path == nullptr) return;
  if (test_path_access(path) == 1) {
    upfw.fw_path = path;
    g_free(path);
    return;
  }
  show_kept_fw_path();
  std::string kept = upfw.fw_path.empty()
                         ? std::string("No firmware file is chosen.")
                         : "The firmware stays " + display_file_name(upfw.fw_path) + ".";
  std::string text = "The firmware file cannot be read:\n" + display_file_name(path) + "\n" + kept;
  g_free(path);
  msg_dialog(GTK_WINDOW(upfw.window), text.c_str(), GTK_MESSAGE_WARNING, GTK_BUTTONS_OK);
}

// ---- the running command ----

void command_output(ToolRun *, const char *piece, size_t, bool starts_line, void *data) {
  auto *command = static_cast<UpfwCommand *>(data);
  if (command->op == UPFW_OP_UPGRADE) {
    log_queue_text(piece);
    return;
  }
  // A read looks for the first version line; the rest of its output is
  // still read to the end, so the tool never dies of a closed pipe.
  if (command->version_found || command->abandoned || !starts_line) return;
  command->version_found =
      upfw_version_from_line(piece, command->version, sizeof command->version);
  if (command->version_found) {
    upfw.known_version = command->version;
    upfw.version_known = true;
    upfw.version_bus = command->bus;
    upfw.version_device = command->device;
    show_known_version();
  }
}

void log_with_time(const char *text) {
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  gchar *line = g_strconcat(stamp, text, nullptr);
  log_queue_text(line);
  g_free(line);
}

void log_upgrade_end(const UpfwCommand &command, const char *end_text, const RunEnd &end) {
  std::string detail = end.succeeded() ? "" : ": " + run_end_text(end);
  gchar *text = g_strdup_printf("EVK upgrade of bus %u device %u: %s%s\n", command.bus,
                                command.device, end_text, detail.c_str());
  log_with_time(text);
  g_free(text);
}

bool start_command(UpfwOp op, char **argv, unsigned bus, unsigned device, std::string *why);

// After a good upgrade the EVK runs new firmware: its version is read
// again, quietly (the bar keeps "Upgrade Successfully"), so the box never
// shows the version that was replaced. Only while the window shows that
// EVK; a refused read leaves the box empty rather than wrong.
void read_version_after_upgrade(unsigned bus, unsigned device) {
  if (!upfw.in_use || !chosen_is(bus, device)) return;
  char **argv = upfw_read_words(file_path.PATH_TOOL.c_str(), bus, device);
  std::string why;
  if (start_command(UPFW_OP_READ, argv, bus, device, &why)) upfw.command.follow_up = true;
  g_strfreev(argv);
}

// An upgrade rewrites the EVK's own firmware: it is recorded in the burn
// history like a burn into a chip.
void command_started(ToolRun *, void *data) {
  auto *command = static_cast<UpfwCommand *>(data);
  if (command->op != UPFW_OP_UPGRADE) return;
  BurnStart start;
  start.source = BurnSource::upgrade;
  start.evk = evk_identity_of(command->bus, command->device);
  start.chip = kUpfwChip;
  start.operation = BurnOperation::upgrade;
  start.image_path = command->firmware;
  command->burn = history_burn_begin(start);
}

void end_burn(UpfwCommand *command, const RunEnd &end) {
  if (command->burn == nullptr) return;
  BurnResult result = end.succeeded()                       ? BurnResult::success
                      : end.kind == RunEndKind::kCancelled ? BurnResult::cancelled
                                                            : BurnResult::error;
  std::string tail;
  for (const std::string &line : end.tail) tail += line + "\n";
  history_burn_end(command->burn, result, run_end_text(end),
                   end.kind == RunEndKind::kExited ? end.exit_status : -1, tail);
  command->burn = nullptr;
}

void command_ended(ToolRun *, const RunEnd &end, void *data) {
  auto *command = static_cast<UpfwCommand *>(data);
  end_burn(command, end);
  UpfwEnding ending{end.succeeded(), end.kind == RunEndKind::kSilent, command->version_found,
                    end.kind == RunEndKind::kCancelled};
  UpfwOp op = command->op;
  const char *text = upfw_end_text(op, ending);
  if (op == UPFW_OP_UPGRADE) log_upgrade_end(*command, text, end);
  bool quiet = command->abandoned || command->follow_up;
  unsigned bus = command->bus, device = command->device;
  command->op = UPFW_OP_NONE;
  command->run = nullptr;
  if (!quiet) set_state(UPFW_STATE_ENDED, text, upfw_end_look(op, ending));
  if (op == UPFW_OP_UPGRADE && end.succeeded()) {
    forget_version(bus, device);
    show_known_version();
    read_version_after_upgrade(bus, device);
  }
}

// Starts argv for the EVK at bus and device. False when nothing runs: the
// EVK is in use (the bar says so) or the tool could not start (*why says
// so).
bool start_command(UpfwOp op, char **argv, unsigned bus, unsigned device, std::string *why) {
  static const ToolRunHandlers handlers = {command_output, nullptr, command_started,
                                           command_ended};
  UpfwCommand &command = upfw.command;
  command = UpfwCommand{};
  command.op = op;
  if (op == UPFW_OP_UPGRADE) command.firmware = upfw.fw_path;
  command.bus = bus;
  command.device = device;
  ToolRunSetup setup;
  setup.argv = command_words_vector(argv);
  setup.target = ClaimTarget::one(command.bus, command.device);
  setup.user = ClaimUser::kEvkUpgrade;
  setup.silence_limit_ms =
      static_cast<unsigned>(op == UPFW_OP_READ ? read_limit_ms : upgrade_silence_ms);
  RunEnd refused;
  command.run = tool_run_start(setup, handlers, &command, &refused);
  if (command.run != nullptr) return true;
  command.op = UPFW_OP_NONE;
  if (refused.kind == RunEndKind::kDeviceBusy) {
    show_notice(kDeviceBusy);
  } else {
    *why = run_end_text(refused);
  }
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

void upfw_read_btn_clicked(GtkButton *, gpointer) {
  if (!ready_to_run()) return;
  char **argv = upfw_read_words(file_path.PATH_TOOL.c_str(), upfw.dev_bus, upfw.dev_device);
  std::string why;
  bool started = start_command(UPFW_OP_READ, argv, upfw.dev_bus, upfw.dev_device, &why);
  g_strfreev(argv);
  if (!started) {
    if (!why.empty()) set_state(UPFW_STATE_ENDED, "Read Fail", BarLook::kFailed);
    return;
  }
  forget_version(upfw.dev_bus, upfw.dev_device);
  show_known_version();
  set_state(UPFW_STATE_RUNNING, "Reading version...");
  show_state();
}

// Asks before the firmware of the chosen EVK is rewritten, as Download and
// Erase ask before they write a chip. True for Yes.
bool upgrade_confirmed() {
  gchar *dev_name = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(upfw.dev_combo));
  gchar *fw_name = g_filename_display_basename(upfw.fw_path.c_str());
  bool known = upfw.version_known && chosen_is(upfw.version_bus, upfw.version_device);
  std::string question = upfw_upgrade_question(dev_name ? dev_name : "EVK", upfw.dev_bus,
                                               upfw.dev_device,
                                               known ? upfw.known_version : "", fw_name);
  g_free(dev_name);
  g_free(fw_name);
  return msg_dialog(GTK_WINDOW(upfw.window), question.c_str(), GTK_MESSAGE_QUESTION,
                    GTK_BUTTONS_YES_NO) == GTK_RESPONSE_YES;
}

void upfw_upgrade_btn_clicked(GtkButton *, gpointer) {
  if (!ready_to_run()) return;
  if (test_path_access(upfw.fw_path.c_str()) != 1) {
    puts("path have no find.");
    show_notice(kNoFirmware);
    return;
  }
  if (!upgrade_confirmed()) return;
  // The question runs a main loop of its own: the EVK may have gone, or a
  // command started, meanwhile.
  if (!ready_to_run()) return;
  char **argv = upfw_upgrade_words(file_path.PATH_TOOL.c_str(), upfw.fw_path.c_str(),
                                   upfw.dev_bus, upfw.dev_device);
  std::string why;
  bool started = start_command(UPFW_OP_UPGRADE, argv, upfw.dev_bus, upfw.dev_device, &why);
  g_strfreev(argv);
  if (!started && why.empty()) return;  // the EVK is in use: the bar says so
  gchar *note;
  if (!started) {
    note = g_strdup_printf("EVK upgrade: the tool %s could not be started (%s)\n",
                           file_path.PATH_TOOL.c_str(), why.c_str());
    set_state(UPFW_STATE_ENDED, "Upgrade Fail", BarLook::kFailed);
  } else {
    UpfwCommand &command = upfw.command;
    printf("gpid %d\n", tool_run_pid(command.run));
    note = g_strdup_printf("EVK upgrade of bus %u device %u with %s\n", command.bus,
                           command.device, display_file_name(upfw.fw_path).c_str());
    set_state(UPFW_STATE_RUNNING, "Upgrade Running...");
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
    tool_run_cancel(command.run);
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
  // Shows what the EVK said: not for typing, and no stop of the Tab key.
  gtk_editable_set_editable(GTK_EDITABLE(upfw.version_entry), FALSE);
  gtk_widget_set_can_focus(upfw.version_entry, FALSE);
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
  close_on_escape(upfw.window);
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
  upfw.look = BarLook::kIdle;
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
    set_state(UPFW_STATE_ENDED, "Ready", BarLook::kIdle);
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

void upfw_cancel() { tool_run_cancel(upfw.command.run); }

void upfw_set_time_limits(int read_limit_ms_value, int upgrade_silence_ms_value) {
  read_limit_ms = read_limit_ms_value;
  upgrade_silence_ms = upgrade_silence_ms_value;
}
