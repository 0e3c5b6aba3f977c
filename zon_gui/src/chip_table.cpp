// Chip and size tables with their look-ups by name.
#include "chip_table.h"

#include <cstring>

// Holds the chip rows, the size texts and the control masks, with the look-ups over them. Both
// chip look-ups go through find_chip_row() and differ only in how they report a miss. The row
// number found there also selects the column in control_mask(), so the order of the rows ties the
// tables together.
const McuConfig mcu_configs[MCU_CONFIG_COUNT + 1] = {
    {"QN40", "0x40000", "b005b005"},     {"QN41", "0x68000", "b005b005"},
    {"QN42", "0000000", "b005b005"},     {"QN43", "0x20000", "b010b010"},
    {"QN44", "0x20000", "b010b010"},     {"RM7", "0xc0000000", "b005b005"},
    {"RM7_LV", "0xc0000000", "b005b005"}, {"RM6", "0xc0000000", "b005b005"},
    {"RM9", "0x40000", "b010b010"},      {"RM2", "0x40000", "b010b010"},
    {"RM3", "0x40000", "b010b010"},      {"RM4", "0x40000", "b010b010"},
    {"RM5_R2", "0x40000", "b010b010"},   {"SK01", "0x8000", "b010b010"},
    {"SK02", "0x8000", "b010b010"},      {"SK03", "0x8000", "b010b010"},
    {"SK04", "0x8000", "b010b010"},      {"SK05", "0x8000", "b010b010"},
    {"SK06", "0x8000", "b010b010"},      {"SK07_i", "0x8000", "b010b010"},
    {"SK07_e", "0x8000", "b010b010"},    {"SK08_i", "0x8000", "b010b010"},
    // Stored for completeness; outside the offered range on purpose.
    {"SK08_e", "0x8000", "b010b010"},
};

const char *const UI_num[UI_NUM_COUNT] = {"16", "256", "4k", "1024k", "2048k", "4096k"};

static int find_chip_row(const char *name) {
  if (name == nullptr) return -1;
  for (int row = 0; row < MCU_CONFIG_COUNT; ++row) {
    if (strcmp(mcu_configs[row].name, name) == 0) return row;
  }
  return -1;
}

const McuConfig *get_mcu_config(const char *name) {
  int row = find_chip_row(name);
  return row < 0 ? nullptr : &mcu_configs[row];
}

// An unknown name gives the same 0 as the first row, QN40; a caller that must tell them apart
// needs get_mcu_config().
int get_mcu_config_by_index(const char *name) {
  int row = find_chip_row(name);
  return row < 0 ? 0 : row;
}

int get_UI_num_index(const char *text) {
  if (text == nullptr) return -1;
  for (int i = 0; i < UI_NUM_COUNT; ++i) {
    if (strcmp(UI_num[i], text) == 0) return i;
  }
  return -1;
}

// The position here is the bit number in control_masks, so reordering the names changes what every
// mask means. For example, 0xfff73fff (evk, row 0) has bits 14, 15 and 19 clear, which makes
// start_btn, start_entry and box_debug1 insensitive.
const char *const control_ids[CONTROL_COUNT] = {
    "control_grid", "sws_btn",   "sws_value",   "box_cmd",    "read_btn",
    "write_btn",    "dl_btn",    "erase_btn",   "reset_btn",  "active_btn",
    "run_btn",      "pause_btn", "step_btn",    "pc_btn",     "start_btn",
    "start_entry",  "var_btn",   "stall_btn",   "stall_entry", "box_debug1",
    "box_debug2",   "box_debug3", "log_win",    "log_window", "box_cmd1",
};

// Columns: chip rows 0..5, then every later row.
static const unsigned control_masks[2][7] = {
    {0xfff73fff, 0xfff73fff, 0xfff73fff, 0xfff73fff, 0xfff73fff, 0xffe1ffff, 0xffffffff},
    {0xfec7fdf1, 0xfec7fdf1, 0xfec7fdf1, 0xfff73df9, 0xfff73df9, 0xfec7fdf1, 0xffffffff},
};

bool control_mask(int chip_index, int mode_index, unsigned *mask) {
  if (mask == nullptr || chip_index < 0 || mode_index < 0 || mode_index > 1) return false;
  // Rows 0 to 5 have their own column; rows 6 and 21 both land in column 6, so a large index
  // cannot run past the table.
  int column = chip_index < 6 ? chip_index : 6;
  *mask = control_masks[mode_index][column];
  return true;
}
