// The record of one multi-download window and the functions its parts
// (window and item table, device dialog, downloads and bars) share. Only the
// multi_download module and its tests include this header. Everything here
// is main-thread only; the scheduler's threads never see the record.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "device_choice.h"
#include "mdl_scheduler.h"

enum {
  MDL_WINDOW_COUNT = 3,
  MDL_STATE_TIMER_MS = 100,
  MDL_RESULTS_MAX_HEIGHT = 360,  // pixels of result lines before they scroll
};

// Columns of the item table's model.
enum ItemColumn {
  ITEM_COL_NO,            // unsigned: row number, 1-based
  ITEM_COL_START,         // start address text, unset until typed
  ITEM_COL_START_COLOUR,  // "black" or "red"
  ITEM_COL_PATH,          // image path as shown (display name), unset until chosen
  ITEM_COL_SIZE,          // file size in bytes, decimal
  ITEM_COL_END,           // end address text
  ITEM_COL_END_COLOUR,
  ITEM_COL_FILE,          // the image's file name as the system gives it (not shown)
  ITEM_COL_COUNT,
};

// One progress bar of the window, tied to its device.
struct MdlBarWidget {
  uint32_t bus;
  uint32_t device;
  GtkWidget *bar;
};

struct MdlInfo {
  GtkWidget *window = nullptr;
  GtkWidget *vbox = nullptr;
  GtkWidget *progress_box = nullptr;
  GtkWidget *item_view = nullptr;
  GtkWidget *button_box = nullptr;
  GtkWidget *add_btn = nullptr, *remove_btn = nullptr, *file_btn = nullptr,
            *download_btn = nullptr, *clear_btn = nullptr, *cancel_btn = nullptr,
            *select_btn = nullptr;
  GtkListStore *items = nullptr;
  GtkCellRenderer *start_cell = nullptr;  // "start address(Hex)"
  GtkCellRenderer *path_cell = nullptr;   // "File Path"
  GtkWidget *file_dialog = nullptr;       // the file button's chooser while open
  GtkWidget *results_dialog = nullptr;    // while shown
  GtkWidget *results_lines = nullptr;     // its label of result lines, if any

  // Device configuration dialog (open while config_window is set).
  GtkWidget *config_window = nullptr, *config_view = nullptr, *config_box = nullptr,
            *config_label = nullptr, *config_save_btn = nullptr;
  GtkListStore *config_store = nullptr;
  GtkCellRenderer *config_tick_cell = nullptr, *config_chip_cell = nullptr;

  int in_use = 0;
  int item_count = 0;
  int current_row = 0;
  guint state_timer = 0;
  MdlScheduler *scheduler = nullptr;
  std::vector<MdlBarWidget> bars;
  std::vector<ConfiguredDevice> configured;
};

extern MdlInfo mdls[MDL_WINDOW_COUNT];

// The index 0..2 of a record, or MDL_WINDOW_NONE (6) for any other pointer.
int get_mdl_idx(const MdlInfo *record);

// Opens a window in the first free slot. Returns its index, or -1 when
// three are open.
int mdl_open();

// --- item table (item_table.cpp) ---

// Builds the item table view over a new model with three empty rows and
// connects its cells; returns the view. Sets record->items and the cells.
GtkWidget *item_table_new(MdlInfo *record);
// Button handlers of the table; user data: the record.
void item_table_add(GtkButton *, gpointer record);
void item_table_remove(GtkButton *, gpointer record);
void item_table_clear(GtkButton *, gpointer record);
void item_table_choose_file(GtkButton *, gpointer record);
// The rows as the Download press reads them.
std::vector<ItemRow> item_table_rows(MdlInfo *record);

// --- device dialog (mdl_config.cpp) ---

// Opens the window's device configuration dialog unless it is open.
void mdl_dev_config_init(MdlInfo *record);
// Closes it when open (the window is going away).
void mdl_dev_config_close(MdlInfo *record);

// --- downloads (mdl_download.cpp) ---

void mdl_download_clicked(GtkButton *, gpointer record);
void mdl_cancel_clicked(GtkButton *, gpointer record);
// The 100 ms state timer: bars, Download sensitivity, results dialog.
gboolean mdl_state_tick(gpointer record);
