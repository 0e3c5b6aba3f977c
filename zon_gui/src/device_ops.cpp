// Device control buttons and the auto-unlock check button.
#include "device_ops.h"

#include <string>
#include <vector>

#include "app_state.h"
#include "command_builder.h"
#include "command_words.h"
#include "device_ops_rules.h"
#include "output_log.h"
#include "main_command.h"
#include "ui_common.h"

namespace {

// Only Start and Stall have an entry. For the other buttons, or when the entry was never bound,
// the text is empty, register_entry_words yields nothing and the op goes out alone. Returning a
// std::string copies the text, which GTK owns and may replace at the next edit.
std::string entry_text_of(DeviceButton button) {
  GtkWidget *entry = button == DEV_START ? home.start_entry
                     : button == DEV_STALL ? home.stall_entry
                                           : nullptr;
  return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
}

// One handler serves every device button; which one was pressed arrives as an integer packed into
// the signal's data pointer, so there is nothing to allocate or free. The request is filled anew
// at each click, so a changed storage, listing or entry counts from the next press.
void device_btn_clicked(GtkButton *, gpointer data) {
  DeviceButton button = static_cast<DeviceButton>(GPOINTER_TO_INT(data));
  DeviceRequest req;
  req.storation = widget_params.storation;
  req.use_lst = home.use_lst == 1;
  req.lst_path = widget_params.lst_path;
  req.entry_text = entry_text_of(button);
  std::vector<std::string> words = device_command_words(button, req);
  // This test must come before the chip is inserted, because afterwards the list could no longer
  // be empty. Only Var without a listing gets here.
  if (words.empty()) {
    text_view_print(home.log_view, kVarNoListingText);
    return;
  }
  // The op's words were built without the chip, which has to stand before them: Reset on "sram"
  // becomes the chip, "rst", "-c".
  words.insert(words.begin(), widget_params.chip);
  // A click that finds the device busy is dropped without a word: these
  // buttons are pressed often and ask nothing first.
  home_cmd_process(set_cmd_list(file_path.PATH_TOOL.c_str(), words),
                   device_button_info(button).lock_controls ? 1 : 0);
}

void bind_device_button(GtkBuilder *builder, DeviceButton button) {
  const DeviceButtonInfo &info = device_button_info(button);
  GtkWidget *widget = bind_widget(builder, info.id);
  if (widget == nullptr) return;
  if (info.tooltip != nullptr) set_widget_tooltip(widget, info.tooltip);
  // GINT_TO_POINTER here pairs with GPOINTER_TO_INT in the handler; change both together.
  g_signal_connect(widget, "clicked", G_CALLBACK(device_btn_clicked), GINT_TO_POINTER(button));
}

}  // namespace

void reset_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_RESET); }
void unlock_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_UNLOCK); }
void active_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_ACTIVE); }
void pc_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_PC); }
void var_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_VAR); }
void run_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_RUN); }
void pause_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_PAUSE); }
void step_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_STEP); }
void start_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_START); }
void stall_btn_init(GtkBuilder *builder) { bind_device_button(builder, DEV_STALL); }

void output_state(GtkToggleButton *button, gpointer) {
  widget_params.auto_unlock = gtk_toggle_button_get_active(button) != FALSE;
}

void auto_unlock_btn_init(GtkBuilder *builder) {
  // Cleared before the lookup, so the flag is off even when the check button is missing and the
  // function returns early.
  widget_params.auto_unlock = false;
  GtkWidget *check = bind_widget(builder, "auto_unlock_btn", GTK_TYPE_TOGGLE_BUTTON);
  if (check == nullptr) return;
  // Unchecked before the handler is connected: the flag stays off and the
  // box shows exactly that.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), FALSE);
  set_widget_tooltip(check, "auto unlock flash if chip is locked");
  g_signal_connect(check, "toggled", G_CALLBACK(output_state), nullptr);
}
