// The rules of the device control buttons (Reset, Unlock, Activate, PC, Var,
// Run, Pause, Step, Start, Stall) without GTK: the words each one sends
// after the chip, whether it locks the window while it runs, and its
// tooltip. device_ops.cpp binds them to the window; tests call them
// directly. Any thread.
#pragma once

#include <string>
#include <vector>

enum DeviceButton {
  DEV_RESET,
  DEV_UNLOCK,
  DEV_ACTIVE,
  DEV_PC,
  DEV_VAR,
  DEV_RUN,
  DEV_PAUSE,
  DEV_STEP,
  DEV_START,
  DEV_STALL,
  DEV_BUTTON_COUNT
};

// One row of the device buttons' table.
struct DeviceButtonInfo {
  const char *id;        // UI object id, e.g. "reset_btn"
  const char *op;        // the first word after the chip
  bool lock_controls;    // the window stays locked until the command ends
  const char *tooltip;   // nullptr: none
};

const DeviceButtonInfo &device_button_info(DeviceButton button);

// What the buttons read besides the chip.
struct DeviceRequest {
  std::string storation;   // Reset clears SRAM too when it is "sram"
  bool use_lst = false;    // "Use .lst" is on
  std::string lst_path;    // the listing in use (may be empty)
  std::string entry_text;  // Start / Stall: the text of their entry
};

// The words after the chip, or an empty list when the button must not run
// (Var without a listing in use):
//   Reset  rst [-c]            -c for sram
//   PC     pc [-i LISTING]     the listing only while "Use .lst" is on and
//                              one is chosen; "-i" alone would make the tool
//                              read the device words as the listing
//   Var    var -i LISTING      only while "Use .lst" is on with a listing
//   Start, Stall               the op, then the entry's words (see below)
//   others                     the op alone
std::vector<std::string> device_command_words(DeviceButton button, const DeviceRequest &req);

// The words of a Start / Stall entry: when the text holds a blank followed
// by at least one more character, the text before the first blank and then
// the rest split at runs of blanks; otherwise none.
std::vector<std::string> register_entry_words(const std::string &text);

// The log line of a Var without a listing in use.
extern const char kVarNoListingText[];
