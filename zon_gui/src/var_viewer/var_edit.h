// The rules of the variable viewer without GTK: what an edit of a value
// cell turns into (the eight digits shown, the bytes written, or why it is
// refused), and the word lists of the read and the write commands.
//
// A value is typed as up to eight hexadecimal digits, most significant
// first; blanks count as zeros ("1 2" is 00000102) and the text is padded
// with zeros on the left. It is written with "wc", its bytes least
// significant first. Only variables of 1 to 4 bytes can be written, only hex
// digits reach the tool's command line, and a value must fit the variable.
//
// Any thread; nothing here keeps state.
#pragma once

#include <string>

#include "command_words.h"

enum {
  VAR_VALUE_DIGITS = 8,
  VAR_VALUE_CAP = VAR_VALUE_DIGITS + 1,
  VAR_MAX_WRITE_BYTES = 4,
};

enum VarEditVerdict {
  VAR_EDIT_WRITE,         // write `value` as `length` bytes
  VAR_EDIT_UNCHANGED,     // the value already shown: nothing to write
  VAR_EDIT_TOO_BIG_VAR,   // the variable has more than 4 bytes
  VAR_EDIT_BAD_LENGTH,    // its length is 0 or not a decimal number
  VAR_EDIT_EMPTY,         // no digit was typed
  VAR_EDIT_TOO_LONG,      // more than 8 characters were typed
  VAR_EDIT_NOT_HEX,       // something other than hex digits and blanks
  VAR_EDIT_TOO_WIDE,      // the value has digits beyond the variable's bytes
};

struct VarEditPlan {
  VarEditVerdict verdict;
  int length;                   // the variable's bytes (1..4 when writing)
  char value[VAR_VALUE_CAP];    // eight lower-case digits, when they could be made
};

// The number of bytes a length text names: a decimal number; -1 when the
// text is empty or holds anything else.
int var_length_bytes(const char *length_text);

// True when a variable of this length text can be edited (1 to 4 bytes).
bool var_length_editable(const char *length_text);

// What an edit of a value cell comes to: `length_text` and `old_value` are
// the row's words, `typed` is the text the user entered (blanks around it
// are ignored). Never fails; the verdict says what to do.
VarEditPlan var_edit_plan(const char *length_text, const char *old_value, const char *typed);

// A sentence for the viewer's status line saying why an edit of variable
// `name` was refused (empty for VAR_EDIT_WRITE and VAR_EDIT_UNCHANGED).
// `typed` is the user's text, `length_text` the row's length word.
std::string var_edit_refusal(const VarEditPlan &plan, const char *name, const char *typed,
                             const char *length_text);

// The read command: tool, chip, "var", "-i", listing, then "-u" in the usb
// mode and "-b" BUS "-d" ADDRESS (no "-p": the viewer names its device by
// bus and address only). New g_strv, the caller frees it (g_strfreev).
char **var_read_words(const char *tool, const char *chip, const char *listing,
                      const CommandDevice &dev, bool usb);

// The write command of a plan whose verdict is VAR_EDIT_WRITE: tool, chip,
// "wc", address, the value's bytes least significant first ("2a", "00"...),
// "-s", the length, then the same device words as the read. New g_strv, the
// caller frees it; nullptr for any other verdict.
char **var_write_words(const char *tool, const char *chip, const char *address,
                       const VarEditPlan &plan, const CommandDevice &dev, bool usb);
