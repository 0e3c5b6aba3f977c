// Names and style classes of the bar looks; see bar_look.h.
#include "bar_look.h"

#include <cstring>

namespace {

// Keeps the style class and the name of each look in one table, so both directions of translation
// agree: text_of() finds a row by look for the two getters, and bar_look_from_name() searches the
// same rows by name.
struct LookText {
  BarLook look;
  const char *style_class;
  const char *name;
};

const LookText kLooks[] = {
    {BarLook::kIdle, nullptr, "idle"},
    {BarLook::kRunning, "zon-bar-running", "running"},
    {BarLook::kSucceeded, "zon-bar-succeeded", "succeeded"},
    {BarLook::kFailed, "zon-bar-failed", "failed"},
    {BarLook::kCancelled, "zon-bar-cancelled", "cancelled"},
};

const LookText &text_of(BarLook look) {
  for (const LookText &entry : kLooks) {
    if (entry.look == look) return entry;
  }
  // Reached only for a value without a row, so the idle row must stay first.
  return kLooks[0];
}

}  // namespace

const char *bar_look_class(BarLook look) { return text_of(look).style_class; }

const char *bar_look_name(BarLook look) { return text_of(look).name; }

BarLook bar_look_from_name(const char *name) {
  if (name == nullptr) return BarLook::kIdle;
  for (const LookText &entry : kLooks) {
    if (strcmp(entry.name, name) == 0) return entry.look;
  }
  return BarLook::kIdle;
}
