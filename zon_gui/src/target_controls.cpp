// Chip, connection-mode, memory-kind and size combos of the main window.
#include "target_controls.h"

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "chip_table.h"
#include "device_list.h"
#include "output_log.h"
#include "progress.h"
#include "usb_scan.h"
#include "ui_common.h"

// Puts `addr` into the address entry (whose mirror updates widget_params
// once it is bound) and into widget_params directly, because the chip combo
// runs before the address entry's mirror is connected.
static void set_address(gpointer addr_entry, const char *addr) {
  copy_text(widget_params.addr, addr);
  if (addr_entry != nullptr && GTK_IS_ENTRY(addr_entry)) {
    gtk_entry_set_text(GTK_ENTRY(addr_entry), addr);
  }
}

static void set_address_for_kind(gpointer addr_entry) {
  const McuConfig *row = get_mcu_config(widget_params.chip);
  bool sram = strcmp(widget_params.storation, "sram") == 0;
  set_address(addr_entry, (sram && row != nullptr) ? row->addr : "0x0000");
}

// The selected device remembers its chip, so that switching devices can
// bring the chip back. The node is only touched under the list lock.
static void remember_chip_on_device(const char *chip, int index) {
  DeviceListGuard guard(device_list_mutex());
  if (evk_link == nullptr) return;
  EvkLink *node = link_list_n(evk_link, home.dev_index);
  if (node == nullptr) return;
  copy_text(node->chip, chip);
  node->chip_index = index;
}

// Shows the chip's SWS default as four blank-separated byte pairs.
static void show_chip_sws(const McuConfig *row) {
  if (row == nullptr || strlen(row->sws) < 8) return;
  char text[SHORT_TEXT_CAP];
  const char *s = row->sws;
  snprintf(text, sizeof text, "%c%c %c%c %c%c %c%c", s[0], s[1], s[2], s[3], s[4], s[5], s[6],
           s[7]);
  if (sws_value_global != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(sws_value_global), text);
  } else {
    copy_text(widget_params.sws_value, text);
  }
}

void chip_combo_changed(GtkComboBox *combo, gpointer addr_entry) {
  gchar *chip = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  if (chip == nullptr) return;
  int index = gtk_combo_box_get_active(combo);
  copy_text(widget_params.chip, chip);
  remember_chip_on_device(widget_params.chip, index);
  show_chip_sws(get_mcu_config(widget_params.chip));
  set_address_for_kind(addr_entry);
  widget_params.chip_index = index;
  new_widget_control(index, widget_params.conn_mode_index);
  g_free(chip);
}

void chip_combo_init(GtkBuilder *builder) {
  GtkWidget *combo = bind_widget(builder, "chip_combo", GTK_TYPE_WIDGET, "have no find chip combo");
  GtkWidget *addr_entry = bind_widget(builder, "addr_entry", GTK_TYPE_WIDGET, "have no find addr_entry");
  if (combo == nullptr) return;
  home.chip_combo = combo;
  for (int row = 0; row < MCU_CONFIG_COUNT; ++row) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), mcu_configs[row].name);
  }
  copy_text(widget_params.chip, mcu_configs[0].name);
  g_signal_connect(combo, "changed", G_CALLBACK(chip_combo_changed), addr_entry);
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
}

// True while the program itself sets the mode combo; any other change is
// the user's choice.
static bool setting_mode = false;

static void select_mode(GtkWidget *combo, bool usb) {
  setting_mode = true;
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), usb ? 1 : 0);
  setting_mode = false;
}

void mode_combo_changed(GtkComboBox *combo, gpointer) {
  gchar *mode = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  if (mode == nullptr) return;
  // A choice made by hand stays until the EVKs change again.
  if (!setting_mode) usb_scan_take_mode(nullptr);
  conn_mode_set(mode);
  widget_params.conn_mode_index = gtk_combo_box_get_active(combo);
  new_widget_control(widget_params.chip_index, widget_params.conn_mode_index);
  g_free(mode);
}

void mode_combo_init(GtkBuilder *builder) {
  GtkWidget *combo = bind_widget(builder, "mode_combo", GTK_TYPE_WIDGET, "have no find mode combo");
  if (combo == nullptr) return;
  home.mode_combo = combo;
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), "evk");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), "usb");
  g_signal_connect(combo, "changed", G_CALLBACK(mode_combo_changed), nullptr);
  select_mode(combo, conn_mode_is_usb());
  // The first USB scan pass may already have found a chip on USB.
  mode_combo_follow_scan();
}

void mode_combo_follow_scan() {
  ScanModeChoice choice;
  if (!usb_scan_take_mode(&choice)) return;
  const char *mode = choice.usb ? "usb" : "evk";
  if (choice.usb == conn_mode_is_usb()) return;
  if (home.mode_combo != nullptr) {
    select_mode(home.mode_combo, choice.usb);
  } else {
    conn_mode_set(mode);
  }
  char why[128];
  snprintf(why, sizeof why,
           " Connection mode is now %s: device %04x:%04x found at bus %u, device %u\n", mode,
           choice.vid, choice.pid, choice.bus, choice.device);
  text_view_print_time(home.log_view, why);
}

void storation_combo_changed(GtkComboBox *combo, gpointer addr_entry) {
  gchar *kind = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  if (kind == nullptr) return;
  copy_text(widget_params.storation, kind);
  g_free(kind);
  set_address_for_kind(addr_entry);

  // Erase exists for flash only; analog memory is neither erased nor
  // downloaded.
  const char *storation = widget_params.storation;
  if (strcmp(storation, "flash") == 0) {
    widget_enable("dl_btn");
    widget_enable("erase_btn");
  } else if (strcmp(storation, "analog") == 0) {
    widget_disable("dl_btn");
    widget_disable("erase_btn");
  } else {
    widget_enable("dl_btn");
    widget_disable("erase_btn");
  }
}

void storation_combo_init(GtkBuilder *builder) {
  GtkWidget *combo = bind_widget(builder, "storation_combo", GTK_TYPE_WIDGET, "have no find storation_combo");
  GtkWidget *addr_entry = bind_widget(builder, "addr_entry", GTK_TYPE_WIDGET, "have no find addr_entry");
  if (combo == nullptr) return;
  static const char *const kinds[] = {"flash", "sram", "otp", "efuse", "analog"};
  for (const char *kind : kinds) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), kind);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  copy_text(widget_params.storation, "flash");
  g_signal_connect(combo, "changed", G_CALLBACK(storation_combo_changed), addr_entry);
}

void num_combo_changed(GtkComboBox *combo, gpointer) {
  gchar *text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  copy_text(widget_params.num, text);
  g_free(text);
}

void num_combo_init(GtkBuilder *builder) {
  GtkWidget *combo = bind_widget(builder, "num_combo_text", GTK_TYPE_WIDGET, "have no find num_combo");
  if (combo == nullptr) return;
  home.num_combo = combo;
  for (const char *size : UI_num) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), size);
  }
  GtkWidget *entry = gtk_bin_get_child(GTK_BIN(combo));
  if (entry != nullptr && GTK_IS_ENTRY(entry)) {
    // The size field holds 7 bytes; the entry stops the user there instead
    // of silently cutting what was typed.
    entry_limit_bytes(GTK_ENTRY(entry), TINY_TEXT_CAP - 1);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  copy_text(widget_params.num, "16");
  g_signal_connect(combo, "changed", G_CALLBACK(num_combo_changed), nullptr);
  set_widget_tooltip(combo, "Input size");
}

void new_widget_control(int chip_index, int mode_index) {
  unsigned mask = 0;
  if (!control_mask(chip_index, mode_index, &mask)) return;
  // Through the control lock: a chip chosen while a command runs must not
  // make the locked controls usable again.
  for (int bit = 0; bit < CONTROL_COUNT; ++bit)
    control_set_sensitive(control_ids[bit], (mask & (1u << bit)) != 0);
}
