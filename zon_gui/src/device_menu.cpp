// The device menu of the main window: one "Dev%d" radio item per EVK (the
// checked one is the target of every command), the "Add device" submenu that
// lets the user declare another USB device an EVK, the label entry beside
// the menu and the window title that repeats the label.
//
// The scan's listener only raises home.dev_list_changed; a 1000 ms timer here
// rebuilds the menu from copies of the list taken under the list guard. No
// GTK call is made while the guard is held, because handlers that such calls
// run (the chip combo's, for one) take the guard themselves.
#include "device_menu.h"

#include <cstdio>
#include <cstdlib>

#include "app_state.h"
#include "device_list.h"
#include "device_menu_texts.h"
#include "evk_upgrade/evk_upgrade.h"
#include "usb_scan.h"
#include "target_controls.h"
#include "text_parse.h"
#include "ui_common.h"

namespace {

enum {
  TOOLTIP_CAP = 96,
  ADD_LABEL_CAP = 128,
  NUMBER_TEXT_CAP = 16,
};

// What the rebuild needs of the EVKs, copied under the guard.
struct DevMenuSnapshot {
  int total;                                   // EVKs listed
  int shown;                                   // items that get a slot
  char tooltips[DEV_MENU_ITEMS_CAP][TOOLTIP_CAP];
};

void take_dev_snapshot(DevMenuSnapshot *snap) {
  DeviceListGuard guard(device_list_mutex());
  snap->total = link_count(evk_link);
  snap->shown = snap->total < DEV_MENU_ITEMS_CAP ? snap->total : DEV_MENU_ITEMS_CAP;
  for (int i = 0; i < snap->shown; ++i)
    format_dev_tooltip(snap->tooltips[i], TOOLTIP_CAP, link_list_n(evk_link, i));
}

GtkWidget *append_item(GtkWidget *menu, GtkWidget *item, bool sensitive) {
  gtk_widget_set_sensitive(item, sensitive);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

// A fresh, empty submenu for `item`; the old one (and its items) is destroyed.
GtkWidget *replace_submenu(GtkMenuItem *item) {
  GtkWidget *old = gtk_menu_item_get_submenu(item);
  if (old != nullptr) gtk_widget_destroy(old);
  GtkWidget *menu = gtk_menu_new();
  gtk_menu_item_set_submenu(item, menu);
  return menu;
}

void append_dev_items(GtkWidget *menu, const DevMenuSnapshot &snap) {
  GSList *group = nullptr;
  for (int i = 0; i < snap.shown; ++i) {
    char name[NUMBER_TEXT_CAP];
    snprintf(name, sizeof name, "Dev%d", i + 1);
    GtkWidget *item = gtk_radio_menu_item_new_with_label(group, name);
    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    append_item(menu, item, true);
    set_widget_tooltip(item, snap.tooltips[i]);
    home.dev_menuitems[i] = item;
    g_signal_connect(item, "activate", G_CALLBACK(radiomenuitem_active), GINT_TO_POINTER(i));
  }
  if (snap.total > snap.shown) {
    // The menu has ten slots; the user learns that more are attached rather
    // than wondering where they went.
    char note[64];
    snprintf(note, sizeof note, "%d more devices not listed", snap.total - snap.shown);
    append_item(menu, gtk_menu_item_new_with_label(note), false);
    printf("Only the first %d of %d devices are listed in the device menu\n",
           DEV_MENU_ITEMS_CAP, snap.total);
  }
}

void append_add_device_item(GtkWidget *menu) {
  append_item(menu, gtk_separator_menu_item_new(), true);
  GtkWidget *add = append_item(menu, gtk_menu_item_new_with_label("Add device"), true);
  GtkWidget *sub = gtk_menu_new();
  append_item(sub, gtk_menu_item_new_with_label("NULL"), false);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(add), sub);
  g_signal_connect(add, "activate", G_CALLBACK(add_dev_menuitem_active), nullptr);
}

// Puts the selected device's text into the label entry and the title.
void show_device_text(const char *text) {
  if (home.usb_info_entry != nullptr) gtk_entry_set_text(GTK_ENTRY(home.usb_info_entry), text);
  upgrade_mainwindows_titile_usb_label(home.main_window, home.dev_index, text);
}

// Position of the device the user chose last, looked for among all listed
// EVKs (hand-added ones are not counted by the scan); 0 when it is not there.
int find_last_chosen_device(bool *found) {
  DeviceListGuard guard(device_list_mutex());
  int count = link_count(evk_link);
  *found = false;
  for (int i = 0; i < count; ++i) {
    const EvkLink *node = link_list_n(evk_link, i);
    if (node->bus == static_cast<uint32_t>(home.dev_bus) &&
        node->device == static_cast<uint32_t>(home.dev_addr)) {
      *found = true;
      return i;
    }
  }
  return count > 0 ? 0 : home.dev_index;
}

// The submenu of `item`, emptied. It is kept rather than replaced because
// this runs while it pops up.
GtkWidget *emptied_submenu(GtkMenuItem *item) {
  GtkWidget *menu = gtk_menu_item_get_submenu(item);
  if (menu == nullptr) {
    menu = gtk_menu_new();
    gtk_menu_item_set_submenu(item, menu);
    return menu;
  }
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *l = children; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
  return menu;
}

// The "Add device" texts of every other device, copied under the guard.
void collect_other_devices(GPtrArray *labels, GPtrArray *tooltips) {
  DeviceListGuard guard(device_list_mutex());
  for (EvkLink *node = else_evk_link ? else_evk_link->next : nullptr; node; node = node->next) {
    char *label = static_cast<char *>(g_malloc(ADD_LABEL_CAP));
    char *tooltip = static_cast<char *>(g_malloc(TOOLTIP_CAP));
    format_add_device_label(label, ADD_LABEL_CAP, node);
    format_add_device_tooltip(tooltip, TOOLTIP_CAP, node);
    g_ptr_array_add(labels, label);
    g_ptr_array_add(tooltips, tooltip);
  }
}

void tell_identity_table_full(uint32_t vid, uint32_t pid) {
  char text[160];
  snprintf(text, sizeof text,
           "Cannot add vid:%04x pid:%04x: no room for another kind of device (%d kinds at most).",
           vid, pid, EVK_IDENTITY_CAP);
  puts(text);
  GtkWindow *parent = home.main_window ? GTK_WINDOW(home.main_window) : nullptr;
  msg_dialog(parent, text, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK);
}

}  // namespace

void menubar_device_init(GtkBuilder *builder) {
  home.dev_index = 0;
  home.menubar_device = bind_widget(builder, "menubar_device", GTK_TYPE_MENU_ITEM);
  widget_device_timer_init(1000);
  if (home.menubar_device != nullptr)
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(home.menubar_device), gtk_menu_new());
}

namespace {

// On the scan thread: only flags, which the windows' timers poll.
void scan_changed_the_list() {
  upfw_note_device_change();
  home.dev_list_changed = 1;
}

}  // namespace

void device_menu_listen_to_scan() { usb_scan_set_listener(scan_changed_the_list); }

void widget_device_timer_init(guint interval_ms) {
  g_timeout_add(interval_ms, widget_device_timercb, nullptr);
}

gboolean widget_device_timercb(gpointer) {
  if (home.dev_list_changed.exchange(0) == 0) return G_SOURCE_CONTINUE;
  rebuild_radiomenuitem(home.menubar_device);
  mode_combo_follow_scan();

  bool found = false;
  home.dev_index = find_last_chosen_device(&found);
  int slot = home.dev_index;
  if (found && slot < DEV_MENU_ITEMS_CAP && home.dev_menuitems[slot] != nullptr)
    gtk_menu_item_activate(GTK_MENU_ITEM(home.dev_menuitems[slot]));

  EvkLink node;
  if (!link_copy_n(evk_link, home.dev_index, &node)) return G_SOURCE_CONTINUE;
  show_device_text(evk_shown_text(&node));
  return G_SOURCE_CONTINUE;
}

void rebuild_radiomenuitem(GtkWidget *menu_item) {
  if (menu_item == nullptr) return;
  for (GtkWidget *&slot : home.dev_menuitems) slot = nullptr;
  GtkWidget *menu = replace_submenu(GTK_MENU_ITEM(menu_item));

  DevMenuSnapshot snap;
  take_dev_snapshot(&snap);
  if (snap.total == 0) append_item(menu, gtk_radio_menu_item_new_with_label(nullptr, "NULL"), false);
  append_dev_items(menu, snap);

  if (snap.total > 0) {
    // A command that is still running owns the progress bar and the lock
    // state; marking it finished would stop its output being read.
    if (home.child_pid.load() == 0) {
      home.progress_state = PROGRESS_ENDED;
      home.controls_state = CONTROLS_UNLOCK;
    }
  } else {
    home.controls_state = CONTROLS_LOCK;
  }
  append_add_device_item(menu);
}

void radiomenuitem_active(GtkMenuItem *, gpointer index) {
  home.dev_index = GPOINTER_TO_INT(index);
  EvkLink node;
  if (!link_copy_n(evk_link, home.dev_index, &node)) {
    puts(" No devices found ! ");
    return;
  }
  home.dev_bus = static_cast<int>(node.bus);
  home.dev_addr = static_cast<int>(node.device);
  show_device_text(evk_shown_text(&node));
  // The combo's own handler stores the chip back into the node.
  if (home.chip_combo != nullptr)
    gtk_combo_box_set_active(GTK_COMBO_BOX(home.chip_combo), node.chip_index);
}

void add_dev_menuitem_active(GtkMenuItem *item, gpointer) {
  GtkWidget *menu = emptied_submenu(item);
  GPtrArray *labels = g_ptr_array_new_with_free_func(g_free);
  GPtrArray *tooltips = g_ptr_array_new_with_free_func(g_free);
  collect_other_devices(labels, tooltips);
  if (labels->len == 0) append_item(menu, gtk_menu_item_new_with_label("NULL"), false);
  for (guint i = 0; i < labels->len; ++i) {
    GtkWidget *entry = gtk_menu_item_new_with_label(static_cast<char *>(labels->pdata[i]));
    set_widget_tooltip(entry, static_cast<char *>(tooltips->pdata[i]));
    append_item(menu, entry, true);
    g_signal_connect(entry, "activate", G_CALLBACK(usb_menuitem_active), nullptr);
  }
  g_ptr_array_free(labels, TRUE);
  g_ptr_array_free(tooltips, TRUE);
}

void usb_menuitem_active(GtkMenuItem *item, gpointer) {
  uint32_t bus = 0, device = 0, vid = 0, pid = 0;
  gchar *tooltip = gtk_widget_get_tooltip_text(GTK_WIDGET(item));
  const char *label = gtk_menu_item_get_label(item);
  bool parsed = read_number(tooltip, "bus", 10, &bus) && read_number(tooltip, "device", 10, &device) &&
                read_number(label, "vid", 16, &vid) && read_number(label, "pid", 16, &pid);
  g_free(tooltip);
  if (!parsed) return;

  switch (link_add_by_hand(evk_link, bus, device, vid, pid)) {
    case EVK_HAND_ADDED:
      home.dev_list_changed = 1;
      break;
    case EVK_HAND_NO_ROOM:
      tell_identity_table_full(vid, pid);
      break;
    case EVK_HAND_ALREADY:
    case EVK_HAND_FAILED:
      break;
  }
}

void usb_info_entry_init(GtkBuilder *builder) {
  GtkWidget *entry = bind_widget(builder, "usb_info_entry", GTK_TYPE_ENTRY);
  if (entry == nullptr) return;
  home.usb_info_entry = entry;
  gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
  g_signal_connect(entry, "activate", G_CALLBACK(usb_info_entry_activate), nullptr);
  set_widget_tooltip(home.usb_info_entry, "Enter end!");
}

void usb_info_entry_activate(GtkEntry *entry, gpointer) {
  gchar *text = g_strdup(gtk_entry_get_text(entry));
  char shown[EVK_LABEL_CAP];
  bool have_node = false;
  {
    DeviceListGuard guard(device_list_mutex());
    EvkLink *node = link_list_n(evk_link, home.dev_index);
    if (node != nullptr) {
      evk_set_label(node, text);
      bounded_copy(shown, sizeof shown, evk_shown_text(node));
      have_node = true;
    }
  }
  if (have_node) {
    gchar *message = g_strdup_printf("set usb label %s successfully.\n", text);
    GtkWindow *parent = home.main_window ? GTK_WINDOW(home.main_window) : nullptr;
    msg_dialog(parent, message, GTK_MESSAGE_INFO, GTK_BUTTONS_OK);
    g_free(message);
    // "null" clears the label, so the title falls back to the product.
    upgrade_mainwindows_titile_usb_label(home.main_window, home.dev_index, shown);
  }
  g_free(text);
}

void upgrade_mainwindows_titile_usb_label(GtkWidget *window, int index, const char *text) {
  char label[EVK_LABEL_CAP];
  if (text == nullptr) {
    EvkLink node;
    if (!link_copy_n(evk_link, index, &node)) {
      puts("mainwindows set title fail!");
      return;
    }
    bounded_copy(label, sizeof label, node.label);
    text = label;
  }
  char title[MAIN_TITLE_CAP];
  format_main_title(title, sizeof title, text);
  if (window != nullptr) gtk_window_set_title(GTK_WINDOW(window), title);
}
