// The device configuration dialog of a multi-download window: one row per
// detected EVK with a tick and the connected chip, red for devices another
// window has ticked. Each row carries its device's bus and address, so a
// re-sorted dialog or a device list that changed while it was open can
// never save one device's choice onto another.
#include "chip_table.h"
#include "mdl_record.h"
#include "ui_common.h"

namespace {

// The order must match the type list given to gtk_list_store_new in device_rows. Bus and device
// have no column in the view: they travel with the row only so that choices_of can tell whose
// choice it is.
enum ConfigColumn {
  CONFIG_COL_TICK,
  CONFIG_COL_LABEL,
  CONFIG_COL_LABEL_COLOUR,
  CONFIG_COL_CHIP,
  CONFIG_COL_CHIP_COLOUR,
  CONFIG_COL_BUS,
  CONFIG_COL_DEVICE,
  CONFIG_COL_COUNT,
};

const char kChipMissing[] =
    "<span foreground=\"#FF0000\"><i>Please configure connected chip.</i></span>";
const char kOtherWindowNote[] =
    "<span foreground=\"#FF0000\"><i>The red mark indicates that the configuration is checked "
    "by other windows</i></span>";

// The view shows config_store directly, with no sorting model between them, so a path from a cell
// renderer is also a path in the store, even after a click on a heading has re-sorted the rows.
bool iter_of_path(MdlInfo *r, const char *path_text, GtkTreeIter *iter) {
  return gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(r->config_store), iter, path_text);
}

// A toggle renderer does not change its own state: it only reports the click. The tick is flipped
// in the store, and the view redraws from there.
void tick_toggled(GtkCellRendererToggle *, gchar *path_text, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  GtkTreeIter iter;
  if (!iter_of_path(r, path_text, &iter)) return;
  gboolean ticked = FALSE;
  gtk_tree_model_get(GTK_TREE_MODEL(r->config_store), &iter, CONFIG_COL_TICK, &ticked, -1);
  gtk_list_store_set(r->config_store, &iter, CONFIG_COL_TICK, !ticked, -1);
}

// Stores the text as it was picked or typed, without checking it against the chip names. It has no
// effect outside the dialog until save_clicked hands it on.
void chip_edited(GtkCellRendererText *, gchar *path_text, gchar *text, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  GtkTreeIter iter;
  if (iter_of_path(r, path_text, &iter)) {
    gtk_list_store_set(r->config_store, &iter, CONFIG_COL_CHIP, text, -1);
  }
}

// Reads the rows in the order they have now, which may differ from the order device_rows wrote.
// That is harmless, since each choice names its device by bus and address and not by its row
// number.
std::vector<DeviceChoice> choices_of(MdlInfo *r) {
  std::vector<DeviceChoice> choices;
  GtkTreeModel *model = GTK_TREE_MODEL(r->config_store);
  GtkTreeIter iter;
  for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    gboolean ticked = FALSE;
    // For a string column gtk_tree_model_get hands out a copy, which must be freed here; a cell
    // that holds nothing gives null and becomes an empty text.
    gchar *chip = nullptr;
    guint bus = 0, device = 0;
    gtk_tree_model_get(model, &iter, CONFIG_COL_TICK, &ticked, CONFIG_COL_CHIP, &chip,
                       CONFIG_COL_BUS, &bus, CONFIG_COL_DEVICE, &device, -1);
    DeviceChoice choice;
    choice.bus = bus;
    choice.device = device;
    choice.ticked = ticked;
    choice.chip_text = chip ? chip : "";
    g_free(chip);
    choices.push_back(choice);
  }
  return choices;
}

// The dialog closes only when the choice was saved. On a missing chip it stays open with all ticks
// and texts kept, and the label at the top asks for the chip.
void save_clicked(GtkButton *, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  std::vector<DeviceChoice> choices = choices_of(r);
  ChoiceResult result;
  {
    // The lock covers only the work on the shared device list. It is released before the widgets
    // are touched, so the destroy handlers do not run under it.
    DeviceListGuard guard(device_list_mutex());
    result = apply_device_choice(evk_link, get_mdl_idx(r), choices, &r->configured);
  }
  if (result == ChoiceResult::kSaved) {
    gtk_widget_destroy(r->config_window);
  } else if (result == ChoiceResult::kChipMissing) {
    gtk_label_set_markup(GTK_LABEL(r->config_label), kChipMissing);
  }
}

// Runs however the dialog goes away: after a save, on Escape or with its parent window. The record
// only borrows these pointers, and a null config_window is what lets mdl_dev_config_init build a
// new dialog.
void dialog_destroyed(GtkWidget *, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  r->config_window = r->config_view = r->config_box = r->config_label = nullptr;
  r->config_save_btn = nullptr;
  r->config_store = nullptr;
  r->config_tick_cell = r->config_chip_cell = nullptr;
}

// Copies the rows out under the device list lock and fills the store after releasing it. The
// dialog therefore shows the devices as they were when it opened. The caller owns the returned
// store.
GtkListStore *device_rows(MdlInfo *r) {
  GtkListStore *store = gtk_list_store_new(CONFIG_COL_COUNT, G_TYPE_BOOLEAN, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_UINT, G_TYPE_UINT);
  std::vector<ConfigRow> rows;
  {
    DeviceListGuard guard(device_list_mutex());
    rows = config_rows(evk_link, get_mdl_idx(r));
  }
  for (const ConfigRow &row : rows) {
    const char *colour = row.other_window ? "red" : "black";
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, CONFIG_COL_TICK, row.ticked, CONFIG_COL_LABEL,
                       row.label.c_str(), CONFIG_COL_LABEL_COLOUR, colour, CONFIG_COL_CHIP,
                       row.chip.c_str(), CONFIG_COL_CHIP_COLOUR, colour, CONFIG_COL_BUS,
                       static_cast<guint>(row.bus), CONFIG_COL_DEVICE,
                       static_cast<guint>(row.device), -1);
  }
  return store;
}

// Offers the chip names in the order of mcu_configs. The single column, 0, is the one the combo
// renderer's "text-column" points at.
GtkListStore *chip_choices() {
  GtkListStore *chips = gtk_list_store_new(1, G_TYPE_STRING);
  for (int row = 0; row < MCU_CONFIG_COUNT; ++row) {
    GtkTreeIter iter;
    gtk_list_store_append(chips, &iter);
    gtk_list_store_set(chips, &iter, 0, mcu_configs[row].name, -1);
  }
  return chips;
}

// Sorting goes by the text column, and since the model is a list store, a click on the heading
// reorders the store's own rows.
GtkTreeViewColumn *text_column(const char *title, GtkCellRenderer *cell, int text, int colour,
                               int width) {
  GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes(
      title, cell, "text", text, "foreground", colour, nullptr);
  gtk_tree_view_column_set_min_width(column, width);
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_column_set_sort_column_id(column, text);
  return column;
}

GtkWidget *device_view(MdlInfo *r) {
  GtkWidget *widget = gtk_tree_view_new_with_model(GTK_TREE_MODEL(r->config_store));
  // From here config_store is a borrowed pointer that lives as long as the view, which is why
  // dialog_destroyed clears it.
  g_object_unref(r->config_store);  // the view keeps it
  GtkTreeView *view = GTK_TREE_VIEW(widget);

  r->config_tick_cell = gtk_cell_renderer_toggle_new();
  g_signal_connect(r->config_tick_cell, "toggled", G_CALLBACK(tick_toggled), r);
  GtkTreeViewColumn *tick = gtk_tree_view_column_new_with_attributes(
      "select?", r->config_tick_cell, "active", CONFIG_COL_TICK, nullptr);
  gtk_tree_view_column_set_sizing(tick, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(tick, 100);
  gtk_tree_view_append_column(view, tick);

  gtk_tree_view_append_column(view, text_column("Device", gtk_cell_renderer_text_new(),
                                                CONFIG_COL_LABEL, CONFIG_COL_LABEL_COLOUR, 200));

  GtkListStore *chips = chip_choices();
  r->config_chip_cell = gtk_cell_renderer_combo_new();
  // With an entry, the user can also type a name that is not in the list, so chip_edited may
  // receive any text.
  g_object_set(r->config_chip_cell, "model", chips, "text-column", 0, "has-entry", TRUE,
               "editable", TRUE, nullptr);
  g_object_unref(chips);
  g_signal_connect(r->config_chip_cell, "edited", G_CALLBACK(chip_edited), r);
  gtk_tree_view_append_column(view, text_column("connected chip", r->config_chip_cell,
                                                CONFIG_COL_CHIP, CONFIG_COL_CHIP_COLOUR, 200));
  return widget;
}

GtkWidget *save_row(MdlInfo *r) {
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
  r->config_save_btn = btn_init("save configure", nullptr);
  g_signal_connect(r->config_save_btn, "clicked", G_CALLBACK(save_clicked), r);
  gtk_box_pack_end(GTK_BOX(row), r->config_save_btn, FALSE, FALSE, 0);
  return row;
}

}  // namespace

// Keeps one dialog per multi-download window: a second call raises the open one, with its unsaved
// ticks, and does not read the device list again.
void mdl_dev_config_init(MdlInfo *r) {
  if (r->config_window != nullptr) {
    gtk_window_present(GTK_WINDOW(r->config_window));
    return;
  }
  r->config_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *dialog = GTK_WINDOW(r->config_window);
  gtk_window_set_title(dialog, "Device config");
  gtk_window_set_transient_for(dialog, GTK_WINDOW(r->window));
  gtk_window_set_destroy_with_parent(dialog, TRUE);
  gtk_window_set_default_size(dialog, 500, 200);
  gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ON_PARENT);
  g_signal_connect(r->config_window, "destroy", G_CALLBACK(dialog_destroyed), r);
  // Escape closes it as its close button does: nothing ticked is saved.
  close_on_escape(r->config_window);

  r->config_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(r->config_window), r->config_box);
  r->config_label = gtk_label_new("Select and configure devices");
  gtk_box_pack_start(GTK_BOX(r->config_box), r->config_label, FALSE, FALSE, 0);

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // The store must exist before the view, because device_view takes it from the record and gives
  // up the record's reference to it.
  r->config_store = device_rows(r);
  r->config_view = device_view(r);
  gtk_container_add(GTK_CONTAINER(scrolled), r->config_view);
  gtk_box_pack_start(GTK_BOX(r->config_box), scrolled, TRUE, TRUE, 0);

  // Widgets packed from the end stack upwards, so the save button sits at the very bottom and the
  // note about red rows, packed next, just above it.
  gtk_box_pack_end(GTK_BOX(r->config_box), save_row(r), FALSE, FALSE, 0);
  GtkWidget *note = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(note), kOtherWindowNote);
  gtk_box_pack_end(GTK_BOX(r->config_box), note, FALSE, FALSE, 0);
  gtk_widget_show_all(r->config_window);
}

// Closes without saving. The destroy handler clears config_window, so a repeated call does
// nothing.
void mdl_dev_config_close(MdlInfo *r) {
  if (r->config_window != nullptr) gtk_widget_destroy(r->config_window);
}
