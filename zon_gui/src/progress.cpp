// The progress bar, its timer, the control lock and the Clear and Cancel
// buttons.
#include "progress.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "output_log.h"
#include "main_command.h"
#include "ui_common.h"

namespace {

// Moves progress_state between "running" and "percentage shown" only while
// the command is still running: once the end (4) or its display (6) has been
// set, late output must not make the bar pulse again.
void set_running_state(int state) {
  // A failed exchange reloads current, so both conditions are tested again on the fresh value: if
  // the end is set in between, the loop stops and leaves it alone. A spurious failure of the weak
  // form just goes round once more.
  int current = home.progress_state.load();
  while ((current == PROGRESS_RUNNING || current == PROGRESS_PERCENT) && current != state &&
         !home.progress_state.compare_exchange_weak(current, state)) {
  }
}

// Read when the end is drawn, so command_end has to be set by then; a value other than failed or
// cancelled shows as "Finish".
const char *end_text() {
  switch (home.command_end.load()) {
    case COMMAND_END_FAILED: return "Failed";
    case COMMAND_END_CANCELLED: return "Cancelled";
    default: return "Finish";
  }
}

// Works from one reading of the state. The percentage state draws nothing here, because
// progress_show_percent has already drawn the bar.
void show_bar_state() {
  GtkWidget *bar = home.progress_bar;
  int state = home.progress_state;
  if (state == PROGRESS_ENDED) {
    if (bar) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 1.0);
      gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar), end_text());
    }
    // Marks the end as shown so that later ticks leave the bar alone. If a new state was stored
    // since the reading above, the exchange fails and that state stands for the next tick.
    home.progress_state.compare_exchange_strong(state, PROGRESS_END_SHOWN);
  } else if (state == PROGRESS_RUNNING && bar) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar), home.status_text);
  }
}

// The controls the lock greys, with the sensitivity the rest of the window
// last asked for (applied once the lock ends). Main thread.
struct LockedControl {
  const char *id;
  bool wanted;
};
LockedControl locked_controls[] = {{"control_grid", true}, {"input_line_entry", true}};
// Changed only by apply_control_lock on a timer tick, so a requested lock takes hold at the next
// tick, not at the moment of the request.
bool controls_locked = false;

LockedControl *locked_control(const char *id) {
  for (LockedControl &control : locked_controls) {
    if (strcmp(control.id, id) == 0) return &control;
  }
  return nullptr;
}

void set_sensitive(const char *id, bool sensitive) {
  if (sensitive) {
    widget_enable(id);
  } else {
    widget_disable(id);
  }
}

void apply_control_lock() {
  int controls = home.controls_state;
  if (controls != CONTROLS_LOCK && controls != CONTROLS_UNLOCK) return;
  controls_locked = controls == CONTROLS_LOCK;
  // Needs controls_locked set first. On unlock each control returns to its last wanted value, so
  // one disabled during a command stays disabled afterwards.
  for (const LockedControl &control : locked_controls)
    set_sensitive(control.id, !controls_locked && control.wanted);
  // Done only if the request is still the one just applied; a different one stored meanwhile
  // survives for the next tick.
  home.controls_state.compare_exchange_strong(controls, CONTROLS_DONE);
}

gboolean progress_tick(gpointer) {
  show_bar_state();
  apply_control_lock();
  return G_SOURCE_CONTINUE;
}

void clear_btn_clicked(GtkButton *, gpointer) { output_log_clear(); }

void cancel_btn_clicked(GtkButton *, gpointer) { cancel_current_command(); }

}  // namespace

void progress_show_percent(int value) {
  home.progress_fraction = value / 100.0;
  set_running_state(PROGRESS_PERCENT);
  // Read again because set_running_state refuses to leave an ended state; without this check a
  // late line would overwrite "Finish" with, say, "45%".
  int state = home.progress_state;
  if (home.progress_bar == nullptr || state == PROGRESS_ENDED || state == PROGRESS_END_SHOWN) return;
  char text[16];
  snprintf(text, sizeof text, "%d%%", value);
  GtkProgressBar *bar = GTK_PROGRESS_BAR(home.progress_bar);
  gtk_progress_bar_set_fraction(bar, value / 100.0);
  gtk_progress_bar_set_text(bar, text);
}

void progress_show_running() { set_running_state(PROGRESS_RUNNING); }

void control_set_sensitive(const char *id, bool sensitive) {
  if (id == nullptr) return;
  // The wish is recorded even while locked, which is what the unlock later applies. Other ids skip
  // the record and take effect at once.
  if (LockedControl *control = locked_control(id)) {
    control->wanted = sensitive;
    if (controls_locked) return;
  }
  set_sensitive(id, sensitive);
}

void progressbar_init(GtkBuilder *builder) {
  // Static, so a second call binds the new bar but does not add a second timer.
  static guint timer_id = 0;
  GObject *bar = gtk_builder_get_object(builder, "progressbar");
  home.progress_bar = bar ? GTK_WIDGET(bar) : nullptr;
  if (home.progress_bar) {
    GtkProgressBar *progress = GTK_PROGRESS_BAR(home.progress_bar);
    gtk_progress_bar_set_fraction(progress, 0.0);
    gtk_progress_bar_set_show_text(progress, TRUE);
    gtk_progress_bar_set_text(progress, "ready");
  }
  // High priority lets the tick go ahead of ready sources of default priority.
  if (timer_id == 0) timer_id = g_timeout_add_full(G_PRIORITY_HIGH, 100, progress_tick, nullptr, nullptr);
}

void clear_btn_init(GtkBuilder *builder) {
  GtkWidget *btn = bind_widget(builder, "clear_btn");
  if (btn == nullptr) return;
  g_signal_connect(btn, "clicked", G_CALLBACK(clear_btn_clicked), nullptr);
  set_widget_tooltip(btn, "Clear log window!");
}

void cancle_btn_init(GtkBuilder *builder) {
  GtkWidget *btn = bind_widget(builder, "cancel_btn");
  if (btn == nullptr) return;
  g_signal_connect(btn, "clicked", G_CALLBACK(cancel_btn_clicked), nullptr);
  set_widget_tooltip(btn, "Terminate current program!");
}
