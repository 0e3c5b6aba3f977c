// The chip models the main window offers, with the SRAM start address and
// the default SWS setting of each, and the size choices of the size combo.
// Constant data compiled into the program; no GTK, so tests use it directly.
#pragma once

enum {
  MCU_CONFIG_COUNT = 22,  // rows offered and searched
  UI_NUM_COUNT = 6,
};

struct McuConfig {
  char name[8];   // shown in the chip combo, first word of every command
  char addr[16];  // start address of the chip's SRAM, as text
  char sws[16];   // default SWS setting: eight hexadecimal digits
};

// Rows in combo order; the row number is the chip's index everywhere. One
// more row follows the offered ones (SK08_e); it is stored but never offered
// or found, so loops must stop at MCU_CONFIG_COUNT.
extern const McuConfig mcu_configs[MCU_CONFIG_COUNT + 1];

// The six size texts: a decimal byte count, or a count of KiB with "k".
extern const char *const UI_num[UI_NUM_COUNT];

// The row whose name equals `name` exactly (case-sensitive) among the offered
// rows; nullptr for an unknown name or a null pointer. The row is static.
const McuConfig *get_mcu_config(const char *name);

// The row number of `name`; 0 (the first chip) when unknown or null.
int get_mcu_config_by_index(const char *name);

// The position of `text` in UI_num, -1 when it is none of the six or null.
int get_UI_num_index(const char *text);

// Sensitivity table of the main window: which managed controls a chip
// supports in a connection mode. Bit n of a mask stands for control_ids[n];
// a set bit makes that control sensitive.
enum { CONTROL_COUNT = 25 };
extern const char *const control_ids[CONTROL_COUNT];

// The mask for chip row `chip_index` (rows 6 and later share one column) in
// connection mode `mode_index` (0 evk, 1 usb). Returns false, leaving *mask
// alone, for any other mode or a negative chip index.
bool control_mask(int chip_index, int mode_index, unsigned *mask);
