// The four looks a progress bar takes, told apart without reading its text:
// running, succeeded, failed and cancelled (plus idle, before anything ran).
// A look is shown as a style class on the bar (colours from the theme, see
// bar_style.h) and named in the bar's accessible description, so that tests
// and assistive tools read the state that the colour shows. No GTK; any
// thread.
#pragma once

enum class BarLook {
  kIdle,       // nothing ran yet: empty bar, no class
  kRunning,    // the theme's own bar (pulse or fraction)
  kSucceeded,  // the success colour
  kFailed,     // the error colour
  kCancelled,  // a neutral grey
};

// The style class of a look ("zon-bar-failed"), or nullptr for kIdle.
const char *bar_look_class(BarLook look);

// The word the accessible description carries: "idle", "running",
// "succeeded", "failed" or "cancelled".
const char *bar_look_name(BarLook look);

// The look a name stands for; kIdle for any other text (nullptr included).
BarLook bar_look_from_name(const char *name);
