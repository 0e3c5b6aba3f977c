// The three multi-download window records, opening a window in a free slot,
// its layout, and closing it: a close cancels the running batch (every
// child is stopped with its process group) and hands the scheduler over to
// finish on its own, so the record is freed at once and nothing the
// scheduler does later can reach it.
#include "mdl_window.h"

#include <cstdio>
#include <string>

#include "app_state.h"
#include "history/burn_recording.h"
#include "mdl_record.h"
#include "ui_common.h"

MdlInfo mdls[MDL_WINDOW_COUNT];

namespace {

bool unlock_first_setting = false;
std::string last_recipes[MDL_WINDOW_COUNT];
unsigned openings = 0;

void unlock_first_toggled(GtkToggleButton *check, gpointer) {
  mdl_set_unlock_first(gtk_toggle_button_get_active(check));
}

// A chip's flash starts locked: with this on, every download of the window
// unlocks it first, so no unlock by hand is needed before a batch.
GtkWidget *unlock_first_check(MdlInfo *r) {
  r->unlock_first_check = gtk_check_button_new_with_mnemonic("_unlock first");
  gtk_widget_set_tooltip_text(r->unlock_first_check,
                              "Unlock each chip's flash before writing it (-f), "
                              "as Auto unlock does in the main window");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r->unlock_first_check), unlock_first_setting);
  g_signal_connect(r->unlock_first_check, "toggled", G_CALLBACK(unlock_first_toggled), nullptr);
  return r->unlock_first_check;
}

GtkWidget *tool_button(MdlInfo *record, const char *label, const char *image,
                       void (*clicked)(GtkButton *, gpointer)) {
  GtkWidget *button = image ? btn_init_png(label, image) : btn_init(label, nullptr);
  g_signal_connect(button, "clicked", G_CALLBACK(clicked), record);
  return button;
}

void select_dev_clicked(GtkButton *, gpointer record) {
  mdl_dev_config_init(static_cast<MdlInfo *>(record));
}

GtkWidget *button_row(MdlInfo *r) {
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_margin_top(box, 5);
  gtk_widget_set_margin_bottom(box, 5);
  r->add_btn = tool_button(r, "add", "/add_16.png", item_table_add);
  r->remove_btn = tool_button(r, "remove", "/remove_16.png", item_table_remove);
  r->file_btn = tool_button(r, "file", "/file_16.png", item_table_choose_file);
  r->download_btn = tool_button(r, "download", "/download_black_16.png", mdl_download_clicked);
  r->clear_btn = tool_button(r, "clear", "/clear.png", item_table_clear);
  r->cancel_btn = tool_button(r, "cancel", "/terminate.png", mdl_cancel_clicked);
  r->select_btn = tool_button(r, "select dev", nullptr, select_dev_clicked);
  for (GtkWidget *button : {r->add_btn, r->remove_btn, r->file_btn, r->download_btn,
                            r->clear_btn, r->cancel_btn}) {
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  gtk_box_pack_end(GTK_BOX(box), r->select_btn, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), unlock_first_check(r), FALSE, FALSE, 6);
  return box;
}

GtkWidget *sector_note() {
  GtkWidget *note = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(note),
                       "<span foreground=\"#FF0000\"><i> Flash erases in sectors (4KB by "
                       "default) </i></span>");
  return note;
}

// The devices this window owned go back to nobody, ticked for nothing.
void release_devices(int n) {
  DeviceListGuard guard(device_list_mutex());
  for (EvkLink *node = evk_link ? evk_link->next : nullptr; node; node = node->next) {
    if (node->mdl_window == static_cast<uint32_t>(n)) {
      node->mdl_window = MDL_WINDOW_NONE;
      node->mdl_checked = 0;
    }
  }
}

// "destroy" of the window, however it comes (its close button, or the main
// window taking it along): the batch ends before the record is freed.
void window_destroyed(GtkWidget *, gpointer data) {
  MdlInfo *record = static_cast<MdlInfo *>(data);
  int n = get_mdl_idx(record);
  if (record->state_timer != 0) g_source_remove(record->state_timer);
  record->state_timer = 0;
  mdl_scheduler_stop(record->scheduler);
  record->scheduler = nullptr;
  release_devices(n);
  mdl_dev_config_close(record);
  // Its dialogs go with it (they are destroyed with their parent anyway;
  // doing it here clears their pointers before the record is reset).
  if (record->file_dialog != nullptr) gtk_widget_destroy(record->file_dialog);
  if (record->recipe_dialog != nullptr) gtk_widget_destroy(record->recipe_dialog);
  if (record->results_dialog != nullptr) gtk_widget_destroy(record->results_dialog);
  *record = MdlInfo();
}

// Escape closes the window only between batches: a close stops the batch,
// which a stray key must not do.
bool no_batch_runs(gpointer record) {
  return !mdl_scheduler_busy(static_cast<MdlInfo *>(record)->scheduler);
}

gboolean window_delete(GtkWidget *window, GdkEvent *, gpointer) {
  gtk_widget_destroy(window);
  return TRUE;
}

void build_window(int n) {
  MdlInfo *r = &mdls[n];
  r->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(r->window), "mutiple downloads");
  if (home.main_window != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(r->window), GTK_WINDOW(home.main_window));
    // Closing the main window ends the program: the batch ends with it, so
    // no download child is left running without a window.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(r->window), TRUE);
  }
  gtk_window_set_default_size(GTK_WINDOW(r->window), 600, 300);
  gtk_window_set_position(GTK_WINDOW(r->window), GTK_WIN_POS_CENTER_ON_PARENT);

  r->vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(r->window), r->vbox);
  r->button_box = button_row(r);
  gtk_box_pack_start(GTK_BOX(r->vbox), r->button_box, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(r->vbox), mdl_station_row(r), FALSE, FALSE, 0);

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  r->item_view = item_table_new(r);
  gtk_container_add(GTK_CONTAINER(scrolled), r->item_view);
  gtk_box_pack_start(GTK_BOX(r->vbox), scrolled, TRUE, TRUE, 0);

  r->progress_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_margin_start(r->progress_box, 6);
  gtk_widget_set_margin_end(r->progress_box, 6);
  gtk_widget_set_margin_top(r->progress_box, 4);
  gtk_widget_set_margin_bottom(r->progress_box, 4);
  gtk_box_pack_start(GTK_BOX(r->vbox), r->progress_box, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(r->vbox), sector_note(), FALSE, FALSE, 0);

  g_signal_connect(r->window, "delete-event", G_CALLBACK(window_delete), nullptr);
  close_on_escape(r->window, no_batch_runs, r);
  g_signal_connect(r->window, "destroy", G_CALLBACK(window_destroyed), r);
  gtk_widget_show_all(r->window);
}

}  // namespace

int get_mdl_idx(const MdlInfo *record) {
  for (int n = 0; n < MDL_WINDOW_COUNT; ++n) {
    if (record == &mdls[n]) return n;
  }
  return MDL_WINDOW_NONE;
}

void mdl_info_clear(int n) {
  for (int i = 0; i < MDL_WINDOW_COUNT; ++i) {
    if (n == i || n < 0 || n >= MDL_WINDOW_COUNT) mdls[i].in_use = 0;
  }
}

namespace {

std::string window_owner_text(int n) { return "multi-device download " + std::to_string(n + 1); }

}  // namespace

std::vector<std::string> mdl_running_batches() {
  std::vector<std::string> running;
  for (int n = 0; n < MDL_WINDOW_COUNT; ++n) {
    if (mdls[n].in_use && mdl_scheduler_busy(mdls[n].scheduler)) {
      running.push_back(window_owner_text(n));
    }
  }
  return running;
}

void mdl_cancel_all() {
  for (MdlInfo &record : mdls) {
    if (record.in_use) mdl_scheduler_cancel(record.scheduler);
  }
}

int mdl_open() {
  int n = 0;
  while (n < MDL_WINDOW_COUNT && mdls[n].in_use) ++n;
  if (n == MDL_WINDOW_COUNT) return -1;
  MdlScheduler *scheduler = mdl_scheduler_start(file_path.PATH_TOOL.c_str(), window_owner_text(n));
  MdlInfo *r = &mdls[n];
  *r = MdlInfo();
  r->in_use = 1;
  r->scheduler = scheduler;
  r->opening = ++openings;
  // Every job goes into the burn history (serial numbers come from it),
  // and the automatic mode hears of each EVK's end.
  BurnRecording recording = burn_recording(BurnSource::multi);
  mdl_scheduler_set_observer(scheduler,
                             observer_pair(recording.observer, mdl_station_observer(n, r->opening)));
  mdl_scheduler_set_serial_source(scheduler, recording.serial_source);
  build_window(n);
  mdl_station_reopen(r);
  r->state_timer = g_timeout_add(MDL_STATE_TIMER_MS, mdl_state_tick, r);
  return n;
}

void mdl_init() { mdl_open(); }

std::string mdl_last_recipe(int n) {
  return n >= 0 && n < MDL_WINDOW_COUNT ? last_recipes[n] : std::string();
}

void mdl_set_last_recipe(int n, const std::string &path) {
  if (n >= 0 && n < MDL_WINDOW_COUNT) last_recipes[n] = path;
}

bool mdl_unlock_first() { return unlock_first_setting; }

void mdl_set_unlock_first(bool on) {
  unlock_first_setting = on;
  for (MdlInfo &record : mdls) {
    if (record.in_use && record.unlock_first_check != nullptr &&
        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(record.unlock_first_check)) != on) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(record.unlock_first_check), on);
    }
  }
}
