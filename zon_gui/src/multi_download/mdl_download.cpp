// Download and Cancel of a multi-download window, and its 100 ms state
// timer: the timer shows one progress bar per device of the batch from the
// scheduler's bar states, keeps Download insensitive while a batch runs, and
// shows the results dialog when the batch has ended. Each device's bar keeps
// its outcome, in the outcome's colour and with the reason of a failure
// under it, until the next batch starts.
#include <string>

#include "bar_style.h"
#include "mdl_record.h"
#include "mdl_window.h"

namespace {

MdlBarWidget bar_widget(MdlInfo *r, const DeviceBar &state) {
  for (const MdlBarWidget &known : r->bars) {
    if (known.bus == state.bus && known.device == state.device) return known;
  }
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
  GtkWidget *bar = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar), TRUE);
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.1);
  GtkWidget *reason = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(reason), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(reason), PANGO_ELLIPSIZE_END);
  gtk_label_set_selectable(GTK_LABEL(reason), TRUE);
  gtk_widget_set_can_focus(reason, FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(reason), "dim-label");
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), reason, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(r->progress_box), box, FALSE, FALSE, 0);
  gtk_widget_show(box);
  gtk_widget_show(bar);
  r->bars.push_back({state.bus, state.device, box, bar, reason});
  return r->bars.back();
}

// The reason line under a bar: shown only when there is one, and then also
// as the tooltip, since a long reason is cut at the window's edge.
void show_reason(GtkWidget *label, const std::string &reason) {
  const char *shown = gtk_label_get_text(GTK_LABEL(label));
  if (reason == shown) return;
  gtk_label_set_text(GTK_LABEL(label), reason.c_str());
  gtk_widget_set_tooltip_text(label, reason.empty() ? nullptr : reason.c_str());
  gtk_widget_set_visible(label, !reason.empty());
}

bool has_state(const std::vector<DeviceBar> &states, const MdlBarWidget &widget) {
  for (const DeviceBar &state : states) {
    if (state.bus == widget.bus && state.device == widget.device) return true;
  }
  return false;
}

// Makes the bars show the scheduler's bar states: new devices get a bar,
// forgotten ones lose theirs. Text and fraction are set only when they
// change, so an idle tick costs no redraw.
void sync_bars(MdlInfo *r) {
  std::vector<DeviceBar> states = mdl_scheduler_bars(r->scheduler);
  for (size_t i = 0; i < r->bars.size();) {
    if (has_state(states, r->bars[i])) {
      ++i;
      continue;
    }
    gtk_widget_destroy(r->bars[i].box);
    r->bars.erase(r->bars.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (const DeviceBar &state : states) {
    MdlBarWidget widgets = bar_widget(r, state);
    GtkProgressBar *bar = GTK_PROGRESS_BAR(widgets.bar);
    bar_style_show(widgets.bar, device_bar_look(state));
    show_reason(widgets.reason, device_bar_reason(state));
    std::string text = bar_text(state);
    const char *shown = gtk_progress_bar_get_text(bar);
    if (shown == nullptr || text != shown) gtk_progress_bar_set_text(bar, text.c_str());
    double fraction = bar_fraction(state);
    if (gtk_progress_bar_get_fraction(bar) != fraction) gtk_progress_bar_set_fraction(bar, fraction);
  }
}

void results_answered(GtkDialog *dialog, gint, gpointer) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The result lines under the dialog's heading, in a scrolled box that grows
// with them up to a height and scrolls beyond, so a batch of many devices
// never pushes the OK button off the screen. Selectable, to be copied.
// Returns the scrolled box; *label receives the label in it.
GtkWidget *result_lines_view(const std::string &lines, GtkWidget **label_out) {
  GtkWidget *label = gtk_label_new(lines.c_str());
  *label_out = label;
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), MDL_RESULTS_MAX_HEIGHT);
  gtk_container_add(GTK_CONTAINER(scrolled), label);
  gtk_widget_show_all(scrolled);
  return scrolled;
}

// A modal message over the window that does not block in a nested main
// loop: the window may close while it is up, and the answer must not come
// back to a freed record.
void show_results(MdlInfo *r, const std::vector<JobResult> &results) {
  std::string summary = results_summary(results);
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(r->window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_USE_HEADER_BAR),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", summary.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (!results.empty()) {
    GtkWidget *area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GtkWidget *view = result_lines_view(results_text(results), &r->results_lines);
    gtk_box_pack_start(GTK_BOX(area), view, TRUE, TRUE, 0);
    g_object_add_weak_pointer(G_OBJECT(r->results_lines),
                              reinterpret_cast<gpointer *>(&r->results_lines));
  }
  r->results_dialog = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&r->results_dialog));
  g_signal_connect(dialog, "response", G_CALLBACK(results_answered), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace

void mdl_download_clicked(GtkButton *, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  if (r->item_count == 0 || r->checking || r->automatic) return;
  DownloadDevices chosen;
  {
    DeviceListGuard guard(device_list_mutex());
    chosen = download_devices(evk_link, get_mdl_idx(r), &r->configured);
  }
  if (chosen.devices.empty() || chosen.chip_missing) mdl_dev_config_init(r);
  std::vector<ItemRow> rows = item_table_rows(r);
  std::vector<DlRequest> requests;
  for (const DownloadDevice &device : chosen.devices) {
    std::vector<DlRequest> board = download_requests(rows, {device});
    DlRequest serial;
    if (!board.empty() && mdl_serial_job(r, device, static_cast<int>(rows.size()) + 1, &serial)) {
      board.push_back(serial);
    }
    requests.insert(requests.end(), board.begin(), board.end());
  }
  if (requests.empty()) return;
  bool unlock_first = mdl_unlock_first();
  for (DlRequest &request : requests) request.unlock_first = unlock_first;
  mdl_start_batch(r, std::move(requests));
}

void mdl_cancel_clicked(GtkButton *, gpointer data) {
  mdl_scheduler_cancel(static_cast<MdlInfo *>(data)->scheduler);
}

gboolean mdl_state_tick(gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  if (!r->in_use) {
    r->state_timer = 0;
    return G_SOURCE_REMOVE;
  }
  mdl_station_tick(r);
  sync_bars(r);
  gtk_widget_set_sensitive(r->download_btn,
                           !mdl_scheduler_busy(r->scheduler) && !r->checking && !r->automatic);
  std::vector<JobResult> results;
  // In the automatic mode each EVK's end shows on its bar and in the
  // counters; a dialog after every board would stop the line.
  bool station_burns = r->automatic || !r->auto_burns.empty();
  if (mdl_scheduler_take_results(r->scheduler, &results) && !station_burns) show_results(r, results);
  return G_SOURCE_CONTINUE;
}
