// Rules of the device control buttons: their table and their words. No GTK.
#include "device_ops_rules.h"

#include <glib.h>

#include "command_words.h"

namespace {

// Rows are found by using the DeviceButton value as an index, so their order must match the enum;
// a row out of place would give a button another one's id and op.
const DeviceButtonInfo kButtons[DEV_BUTTON_COUNT] = {
    {"reset_btn", "rst", false, "reset flash or ram on device."},
    {"unlock_btn", "ulf", false, "unlock flash"},
    {"active_btn", "ac", true, nullptr},
    {"pc_btn", "pc", false, nullptr},
    {"var_btn", "var", true, nullptr},
    {"run_btn", "run", false, nullptr},
    {"pause_btn", "pause", false, nullptr},
    {"step_btn", "step", false, nullptr},
    {"start_btn", "start", false, nullptr},
    {"stall_btn", "stall", false, nullptr},
};

// Each word is copied into a std::string, so the C array can be freed at the end.
void append_blank_words(std::vector<std::string> &out, const std::string &text) {
  char **words = split_blank_words(text.c_str());
  for (char **word = words; *word; ++word) out.push_back(*word);
  g_strfreev(words);
}

}  // namespace

const char kVarNoListingText[] = "please select .lst file!\n";

const DeviceButtonInfo &device_button_info(DeviceButton button) { return kButtons[button]; }

// Splits at the first blank: "602 88" has it at index 3 and gives "602" and "88". "602" has no
// blank and "602 " has nothing after it, so both give an empty list.
std::vector<std::string> register_entry_words(const std::string &text) {
  std::vector<std::string> out;
  size_t blank = text.find(' ');
  if (blank == std::string::npos || blank + 1 >= text.size()) return out;
  // A leading blank leaves nothing before it: no empty word is sent.
  if (blank > 0) out.push_back(text.substr(0, blank));
  append_blank_words(out, text.substr(blank + 1));
  return out;
}

std::vector<std::string> device_command_words(DeviceButton button, const DeviceRequest &req) {
  std::vector<std::string> words = {kButtons[button].op};
  bool listing = req.use_lst && !req.lst_path.empty();
  switch (button) {
    case DEV_RESET:
      if (req.storation == "sram") words.push_back("-c");
      break;
    case DEV_PC:
      if (listing) words.insert(words.end(), {"-i", req.lst_path});
      break;
    case DEV_VAR:
      // The empty list is the refusal the click handler tests for; every other path returns at
      // least the op.
      if (!listing) return {};
      words.insert(words.end(), {"-i", req.lst_path});
      break;
    case DEV_START:
    case DEV_STALL:
      // The returned temporary lives until the loop ends, so the references into it stay valid.
      for (std::string &word : register_entry_words(req.entry_text)) words.push_back(word);
      break;
    default:
      break;
  }
  return words;
}
