// The mnemonics (Alt+letter keys) of a window, read from its UI definition
// without GTK: which control a label's underlined letter reaches, which
// keys two controls share, and which buttons have none. GLib only (its XML
// reader); tests run it over zon_gui.glade. Any thread.
#pragma once

#include <string>
#include <vector>

// One object of the UI file whose label may carry a mnemonic.
struct UiLabel {
  std::string id;          // the object's id ("read_btn")
  std::string type;        // its class ("GtkButton", "GtkLabel", "GtkMenuItem")
  std::string label;       // the label as written ("_Read")
  bool use_underline = false;
  // The key, lower-cased: the character after the first single "_" of a
  // label that uses underlines ("__" is a plain "_"); 0 for none.
  char32_t key = 0;
};

// The labelled objects of a UI definition, in file order. False with
// `error` set when the text is not well-formed.
bool ui_labels(const std::string &ui_text, std::vector<UiLabel> *out, std::string *error);

// The mnemonic key of a label as GTK reads it with use-underline on, lower-
// cased; 0 when it has none.
char32_t mnemonic_key(const std::string &label);

// Every key that more than one label reaches, with those labels' ids:
// "m: mode_label input_line_label". Empty when every key is unique.
std::vector<std::string> mnemonic_clashes(const std::vector<UiLabel> &labels);

// True for the classes of the window's buttons: push, check and toggle
// buttons (which a user presses or ticks).
bool is_button_type(const std::string &type);

// The letters of a label (lower-cased, without underlines or blanks) that
// no other label's mnemonic takes: what a button without a mnemonic could
// still be given. Empty when every letter of it is taken.
std::string free_letters(const UiLabel &label, const std::vector<UiLabel> &labels);
