// Shows a bar look (bar_look.h) on a GtkProgressBar: one style class on the
// widget, coloured by a small application style sheet that takes its colours
// from the theme (@error_color, @success_color, the text colour), so a dark
// or high-contrast theme keeps them readable; and the look's name as the
// bar's accessible description. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "bar_look.h"

// Adds the bar style sheet to the default screen once for the process
// (later calls do nothing). Every window that shows a bar calls it.
void bar_style_install();

// Gives `bar` the look: the class "zon-bar" (a thicker bar), the look's
// class (and no other look's), and the look's name as accessible
// description. Installs the style sheet when needed. Null is ignored.
void bar_style_show(GtkWidget *bar, BarLook look);

// The look `bar` shows now, read back from its style classes.
BarLook bar_style_shown(GtkWidget *bar);
