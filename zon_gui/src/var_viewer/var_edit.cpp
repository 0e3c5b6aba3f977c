// The edit rules and command words of the variable viewer; see var_edit.h.
#include "var_edit.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool is_hex_digit(char c) { return g_ascii_isxdigit(c); }

// The typed text without blanks at either end: [*begin, *begin + *len).
void trim_blanks(const char *typed, const char **begin, size_t *len) {
  // The result points into `typed` and has no terminator at its trimmed end, so callers must go by
  // *len. Only spaces are trimmed; a tab stays and is later refused as not hexadecimal.
  const char *start = typed ? typed : "";
  while (*start == ' ') ++start;
  size_t n = strlen(start);
  while (n > 0 && start[n - 1] == ' ') --n;
  *begin = start;
  *len = n;
}

// Digits on the left of the variable's bytes must be zeros.
bool fits(const char *value, int length) {
  // With 8 digits and a length of 2, the first 4 must be zeros: "00001234" fits, "00012345" does
  // not.
  for (int i = 0; i < VAR_VALUE_DIGITS - 2 * length; ++i) {
    if (value[i] != '0') return false;
  }
  return true;
}

// Zeroes the whole plan, so `value` stays empty unless var_edit_plan fills it; that function
// starts its accepted plan from here too.
VarEditPlan refused(VarEditVerdict verdict, int length) {
  VarEditPlan plan = {};
  plan.verdict = verdict;
  plan.length = length;
  return plan;
}

}  // namespace

// Gives -1 for null, empty text or any non-digit, a sign or blank included; "0" gives 0.
int var_length_bytes(const char *length_text) {
  if (length_text == nullptr || *length_text == '\0') return -1;
  long bytes = 0;
  for (const char *p = length_text; *p; ++p) {
    if (!g_ascii_isdigit(*p)) return -1;
    // Growth stops at seven significant digits, so a long number cannot overflow yet still counts
    // as too big: "12345678901" yields 1234567. The loop runs on to catch a later non-digit.
    if (bytes < 1000000) bytes = bytes * 10 + (*p - '0');
  }
  return static_cast<int>(bytes);
}

bool var_length_editable(const char *length_text) {
  int bytes = var_length_bytes(length_text);
  return bytes >= 1 && bytes <= VAR_MAX_WRITE_BYTES;
}

// The length is checked before the typed text, so a variable that cannot be edited is reported as
// such whatever was typed.
VarEditPlan var_edit_plan(const char *length_text, const char *old_value, const char *typed) {
  int length = var_length_bytes(length_text);
  if (length > VAR_MAX_WRITE_BYTES) return refused(VAR_EDIT_TOO_BIG_VAR, length);
  if (length < 1) return refused(VAR_EDIT_BAD_LENGTH, length);

  const char *text = nullptr;
  size_t len = 0;
  trim_blanks(typed, &text, &len);
  if (len == 0) return refused(VAR_EDIT_EMPTY, length);
  // Leading zeros count towards the limit. The check also keeps `pad` below from wrapping round.
  if (len > VAR_VALUE_DIGITS) return refused(VAR_EDIT_TOO_LONG, length);
  for (size_t i = 0; i < len; ++i) {
    if (text[i] != ' ' && !is_hex_digit(text[i])) return refused(VAR_EDIT_NOT_HEX, length);
  }

  VarEditPlan plan = refused(VAR_EDIT_WRITE, length);
  size_t pad = VAR_VALUE_DIGITS - len;
  memset(plan.value, '0', pad);
  for (size_t i = 0; i < len; ++i) {
    // A blank inside the text becomes a zero digit: "1 F" is stored as "0000010f".
    plan.value[pad + i] = text[i] == ' ' ? '0' : g_ascii_tolower(text[i]);
  }
  plan.value[VAR_VALUE_DIGITS] = '\0';
  // A value that is too wide stays in the plan, for the refusal sentence to quote. The comparison
  // uses the padded form and ignores case, so a typed "1f" equals an old "0000001F"; without an
  // old value nothing counts as unchanged.
  if (!fits(plan.value, length)) {
    plan.verdict = VAR_EDIT_TOO_WIDE;
  } else if (old_value && g_ascii_strcasecmp(plan.value, old_value) == 0) {
    plan.verdict = VAR_EDIT_UNCHANGED;
  }
  return plan;
}

// An empty result means there is no refusal to show, which covers an unchanged value as well as a
// write.
std::string var_edit_refusal(const VarEditPlan &plan, const char *name, const char *typed,
                             const char *length_text) {
  const char *var = name ? name : "";
  gchar *text = nullptr;
  switch (plan.verdict) {
    case VAR_EDIT_WRITE:
    case VAR_EDIT_UNCHANGED:
      return std::string();
    case VAR_EDIT_TOO_BIG_VAR:
    case VAR_EDIT_BAD_LENGTH:
      text = g_strdup_printf("%s has the length \"%s\": only variables of 1 to 4 bytes can be edited",
                             var, length_text ? length_text : "");
      break;
    case VAR_EDIT_EMPTY:
      text = g_strdup_printf("Nothing written: type the new value of %s in hexadecimal digits", var);
      break;
    case VAR_EDIT_TOO_LONG:
      text = g_strdup_printf("value too long: %s takes at most 8 hexadecimal digits", var);
      break;
    case VAR_EDIT_NOT_HEX:
      text = g_strdup_printf("\"%s\" is not a hexadecimal value: only the digits 0-9 and a-f "
                             "can be written to %s", typed ? typed : "", var);
      break;
    case VAR_EDIT_TOO_WIDE:
      text = g_strdup_printf("%s does not fit in %s, which has %d byte%s", plan.value, var,
                             plan.length, plan.length == 1 ? "" : "s");
      break;
  }
  std::string sentence = text ? text : "";
  g_free(text);
  return sentence;
}

char **var_read_words(const char *tool, const char *chip, const char *listing,
                      const CommandDevice &dev, bool usb) {
  const char *args[] = {tool, chip, "var", "-i", listing, nullptr};
  return command_words_for_device(args, dev, usb, DEVICE_WORDS_BUS_ADDRESS);
}

char **var_write_words(const char *tool, const char *chip, const char *address,
                       const VarEditPlan &plan, const CommandDevice &dev, bool usb) {
  // An unchanged value yields no command either. The length test also bounds the indexes into
  // `bytes` and `plan.value` below.
  if (plan.verdict != VAR_EDIT_WRITE || plan.length < 1 || plan.length > VAR_MAX_WRITE_BYTES) {
    return nullptr;
  }
  // Each row holds two digits and the zero that ends the word. `args` points into these rows, so
  // they must outlive the final call.
  char bytes[VAR_MAX_WRITE_BYTES][3] = {};
  char length[4];
  snprintf(length, sizeof length, "%d", plan.length);
  std::vector<const char *> args = {tool, chip, "wc", address};
  for (int i = 0; i < plan.length; ++i) {
    // Pairs are taken from the right, so the lowest byte goes first: "00001234" with length 2
    // gives the words 34 and 12.
    const char *pair = plan.value + VAR_VALUE_DIGITS - 2 * (i + 1);
    bytes[i][0] = pair[0];
    bytes[i][1] = pair[1];
    args.push_back(bytes[i]);
  }
  args.insert(args.end(), {"-s", length, nullptr});
  return command_words_for_device(args.data(), dev, usb, DEVICE_WORDS_BUS_ADDRESS);
}
