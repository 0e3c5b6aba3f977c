// The main window's entries. The address, SWS and input-line entries keep a
// copy of their text in widget_params at every change, from where the
// command builders read it; the SWS button and Enter in the input line run a
// command. Nothing typed is checked: the tool judges its own arguments.
#include "entries.h"

#include <cstdio>

#include "app_state.h"
#include "command_builder.h"
#include "command_words.h"
#include "output_log.h"
#include "main_command.h"
#include "ui_common.h"

namespace {

// Connects the mirror handlers to both change signals of an entry's buffer.
void connect_mirror(GtkEntry *entry, GCallback on_insert, GCallback on_delete) {
  GtkEntryBuffer *buffer = gtk_entry_get_buffer(entry);
  g_signal_connect(buffer, "inserted-text", on_insert, nullptr);
  g_signal_connect(buffer, "deleted-text", on_delete, nullptr);
}

// Sets an entry's text and its mirror; the entry is limited to what the
// mirror field holds so that what is shown is what is sent.
template <size_t N>
void start_mirrored(GtkWidget *entry, char (&field)[N], const char *text) {
  entry_limit_bytes(GTK_ENTRY(entry), N - 1);
  gtk_entry_set_text(GTK_ENTRY(entry), text);
  copy_text(field, text);
}

void entry_buffer_insert(GtkEntryBuffer *buffer, guint, gchar *, guint, gpointer) {
  copy_text(widget_params.addr, gtk_entry_buffer_get_text(buffer));
}
void entry_buffer_delete(GtkEntryBuffer *buffer, guint, guint, gpointer) {
  copy_text(widget_params.addr, gtk_entry_buffer_get_text(buffer));
}
void sws_value_insert(GtkEntryBuffer *buffer, guint, gchar *, guint, gpointer) {
  copy_text(widget_params.sws_value, gtk_entry_buffer_get_text(buffer));
}
void sws_value_delete(GtkEntryBuffer *buffer, guint, guint, gpointer) {
  copy_text(widget_params.sws_value, gtk_entry_buffer_get_text(buffer));
}
void input_line_entry_insert(GtkEntryBuffer *buffer, guint, gchar *, guint, gpointer) {
  copy_text(widget_params.input_line, gtk_entry_buffer_get_text(buffer));
}
void input_line_entry_delete(GtkEntryBuffer *buffer, guint, guint, gpointer) {
  copy_text(widget_params.input_line, gtk_entry_buffer_get_text(buffer));
}

void sws_btn_clicked(GtkButton *, gpointer) {
  char **sws_words = split_blank_words(widget_params.sws_value);
  GPtrArray *args = g_ptr_array_new();
  g_ptr_array_add(args, const_cast<char *>(file_path.PATH_TOOL.c_str()));
  g_ptr_array_add(args, widget_params.chip);
  g_ptr_array_add(args, const_cast<char *>("sws"));
  for (char **word = sws_words; *word; ++word) g_ptr_array_add(args, *word);
  g_ptr_array_add(args, nullptr);
  char **cmd = set_cmd_v(reinterpret_cast<const char *const *>(args->pdata));
  g_ptr_array_free(args, TRUE);
  g_strfreev(sws_words);
  home_cmd_process(cmd, 1);
}

void input_line_entry_activate(GtkEntry *entry, gpointer) {
  char **cmd = input_line_command(gtk_entry_get_text(entry), file_path.PATH_TOOL.c_str());
  if (cmd == nullptr) {
    text_view_print_time(home.log_view, " Please input correct command!\n");
    return;
  }
  home_cmd_process(cmd, 1);
}

}  // namespace

void addr_entry_init(GtkBuilder *builder) {
  GtkWidget *entry = bind_widget(builder, "addr_entry");
  if (entry == nullptr) return;
  home.addr_entry = entry;
  home.addr_buffer = gtk_entry_get_buffer(GTK_ENTRY(entry));
  start_mirrored(entry, widget_params.addr, "0x0000");
  connect_mirror(GTK_ENTRY(entry), G_CALLBACK(entry_buffer_insert),
                 G_CALLBACK(entry_buffer_delete));
}

void sws_value_init(GtkBuilder *builder) {
  GtkWidget *entry = bind_widget(builder, "sws_value");
  if (entry == nullptr) return;
  sws_value_global = entry;
  start_mirrored(entry, widget_params.sws_value, "b0 05 b0 05");
  connect_mirror(GTK_ENTRY(entry), G_CALLBACK(sws_value_insert), G_CALLBACK(sws_value_delete));
}

void sws_btn_init(GtkBuilder *builder) {
  GtkWidget *btn = bind_widget(builder, "sws_btn");
  if (btn == nullptr) return;
  g_signal_connect(btn, "clicked", G_CALLBACK(sws_btn_clicked), nullptr);
}

void input_line_entry_init(GtkBuilder *builder) {
  GtkWidget *entry = bind_widget(builder, "input_line_entry");
  if (entry == nullptr) return;
  input_line_entry = entry;
  start_mirrored(entry, widget_params.input_line, "");
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "./zon help");
  connect_mirror(GTK_ENTRY(entry), G_CALLBACK(input_line_entry_insert),
                 G_CALLBACK(input_line_entry_delete));
  g_signal_connect(entry, "activate", G_CALLBACK(input_line_entry_activate), nullptr);
  set_widget_tooltip(entry, "input command line usage, Enter end!");
}

void start_stall_entry_btn_init(GtkBuilder *builder) {
  GtkWidget *stall = bind_widget(builder, "stall_entry");
  if (stall) {
    home.stall_entry = stall;
    gtk_entry_set_text(GTK_ENTRY(stall), "602 06");
  }
  GtkWidget *start = bind_widget(builder, "start_entry");
  if (start) {
    home.start_entry = start;
    gtk_entry_set_text(GTK_ENTRY(start), "602 88");
  }
}
