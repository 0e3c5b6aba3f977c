// The record of one multi-download window and the functions its parts
// (window and item table, device dialog, downloads and bars) share. Only the
// multi_download module and its tests include this header. Everything here
// is main-thread only; the scheduler's threads never see the record.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "auto_station.h"
#include "device_choice.h"
#include "file_fingerprint.h"
#include "mdl_scheduler.h"
#include "recipe.h"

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

// One progress bar of the window, tied to its device, with the line under
// it that says why the device's last failed item failed.
struct MdlBarWidget {
  uint32_t bus;
  uint32_t device;
  GtkWidget *box;     // holds the bar and the reason; owned by progress_box
  GtkWidget *bar;
  GtkWidget *reason;  // hidden while nothing failed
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
  GtkWidget *unlock_first_check = nullptr;  // "unlock first": "-f" for every download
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

  // The recipe and the automatic mode (mdl_station.cpp).
  GtkWidget *station_box = nullptr, *open_recipe_btn = nullptr, *save_recipe_btn = nullptr,
            *recipe_label = nullptr, *auto_switch = nullptr, *counters_label = nullptr;
  GtkWidget *recipe_dialog = nullptr;  // the open or save chooser while it is up
  bool has_recipe = false;             // a recipe was opened (or saved) in the window
  std::string recipe_path;
  Recipe recipe;                       // its chip, serial rule and expected digests
  bool automatic = false;              // every EVK plugged in is burned once
  bool checking = false;               // a batch's images are being checked
  AutoStation station;
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> auto_burns;  // EVK -> plug-in burning
  std::map<std::string, FileStamp> auto_stamps;  // the images as checked when it began
  std::string station_note;            // the last thing the automatic mode had to say

  int in_use = 0;
  unsigned opening = 0;  // tells one opening of the slot from the next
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
// Replaces every row by `rows` (start address, image file), as opening a
// recipe does.
void item_table_fill(MdlInfo *record, const std::vector<std::pair<uint32_t, std::string>> &rows);

// --- device dialog (mdl_config.cpp) ---

// Opens the window's device configuration dialog unless it is open.
void mdl_dev_config_init(MdlInfo *record);
// Closes it when open (the window is going away).
void mdl_dev_config_close(MdlInfo *record);

// --- recipe and automatic mode (mdl_station.cpp) ---

// The row under the buttons: "open recipe", "save recipe", the recipe's
// name, the "automatic" switch and its counters.
GtkWidget *mdl_station_row(MdlInfo *record);
// Reopens the recipe last used in this window's slot, when there is one.
void mdl_station_reopen(MdlInfo *record);
// The automatic mode's part of the 100 ms timer: burns the EVKs plugged in
// since the last tick and shows the counters.
void mdl_station_tick(MdlInfo *record);
// What the window's scheduler tells the station (device ends), for window
// slot `n` opened as `opening`.
MdlObserver mdl_station_observer(int n, unsigned opening);
// Checks the images of `requests` (stamps, and the recipe's digests) off
// the main loop, then hands the requests to the scheduler; a check that
// fails burns nothing and says why. Download stays off while it checks.
void mdl_start_batch(MdlInfo *record, std::vector<DlRequest> requests);
// The serial job of one board when the window's recipe has a rule.
bool mdl_serial_job(const MdlInfo *record, const DownloadDevice &device, int item_no,
                    DlRequest *job);

// --- downloads (mdl_download.cpp) ---

void mdl_download_clicked(GtkButton *, gpointer record);
void mdl_cancel_clicked(GtkButton *, gpointer record);
// The 100 ms state timer: bars, Download sensitivity, results dialog.
gboolean mdl_state_tick(gpointer record);
