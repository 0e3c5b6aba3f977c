// The output reader thread, the log view with its time stamps, the progress
// bar with its 100 ms timer, and the Clear and Cancel buttons.
#pragma once

#include <gtk/gtk.h>

enum { TIME_STAMP_CAP = 14 };

// Starts "cmd_process_print_thread"; called once by main() before GTK starts.
void cmd_process_print_thread_init();
// Writes "\n[HH:MM:SS]:\n" (local time) into buf, which holds TIME_STAMP_CAP bytes.
void get_timestr(char *buf);
// Appends text to the view, scrolls to it and processes pending events.
// Main thread only.
void text_view_print(GtkWidget *view, const char *text);
// The same, with a fresh time stamp before the text.
void text_view_print_time(GtkWidget *view, const char *text);

void log_window_init(GtkBuilder *builder);
void progressbar_init(GtkBuilder *builder);
void clear_btn_init(GtkBuilder *builder);
void cancle_btn_init(GtkBuilder *builder);
