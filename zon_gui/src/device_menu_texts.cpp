// Texts of the device menu and the title.
#include "device_menu_texts.h"

#include <cstdio>

#include "bounded_text.h"

namespace {

// False (with an empty text) when there is nothing to format.
bool start_text(char *out, size_t cap, const EvkLink *node) {
  // The capacity is tested before the first write, since even an empty text needs one byte for its
  // terminator.
  if (out == nullptr || cap == 0) return false;
  out[0] = '\0';
  return node != nullptr;
}

}  // namespace

void format_dev_tooltip(char *out, size_t cap, const EvkLink *node) {
  if (!start_text(out, cap, node)) return;
  snprintf(out, cap, "vid:%x pid:%x bus:%d device:%d", node->vid, node->pid,
           static_cast<int>(node->bus), static_cast<int>(node->device));
}

void format_add_device_label(char *out, size_t cap, const EvkLink *node) {
  if (!start_text(out, cap, node)) return;
  char ids[32];
  snprintf(ids, sizeof ids, "vid:%04x pid:%04x ", node->vid, node->pid);
  bounded_copy(out, cap, ids);
  bounded_append(out, cap, node->product);
  // The cut works on the joined text, not on the product name: with an empty product it takes the
  // blank after the pid.
  utf8_drop_last_char(out);
}

void format_add_device_tooltip(char *out, size_t cap, const EvkLink *node) {
  if (!start_text(out, cap, node)) return;
  snprintf(out, cap, "bus:%d device:%d", static_cast<int>(node->bus),
           static_cast<int>(node->device));
}

void format_main_title(char *out, size_t cap, const char *text) {
  if (out == nullptr || cap == 0) return;
  // A larger buffer still gets at most 127 bytes. The opening part takes 11 of them, so the
  // closing parenthesis fits after up to 115 bytes of text.
  if (cap > MAIN_TITLE_CAP) cap = MAIN_TITLE_CAP;
  bounded_copy(out, cap, "Vantor ZON(");
  bounded_append(out, cap, text);
  bounded_append(out, cap, ")");
}
