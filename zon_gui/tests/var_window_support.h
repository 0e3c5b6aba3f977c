// Helpers of the variable viewer's window tests: finding a viewer and its
// parts, reading its rows and status, editing a value cell as the view does
// when the user finishes typing, and waiting on the main loop.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "var_viewer/var_viewer.h"

namespace vartest {

struct Row {
  std::string address, length, value, name;
  bool operator==(const Row &o) const {
    return address == o.address && length == o.length && value == o.value && name == o.name;
  }
};

inline std::ostream &operator<<(std::ostream &out, const Row &r) {
  return out << "{" << r.address << " " << r.length << " " << r.value << " " << r.name << "}";
}

inline void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main loop until `done` holds; false after `ms` milliseconds.
// Generous limits: the machine may be loaded, the test only waits longer.
inline bool wait_gui(const std::function<bool()> &done, int ms = 20000) {
  gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

inline std::set<GtkWidget *> viewer_windows() {
  std::set<GtkWidget *> found;
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next) {
    const char *title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && std::string(title) == "global var") found.insert(GTK_WIDGET(l->data));
  }
  g_list_free(windows);
  return found;
}

// Opens a viewer with var_tool_init and returns its window.
inline GtkWidget *open_viewer() {
  std::set<GtkWidget *> before = viewer_windows();
  var_tool_init();
  for (GtkWidget *w : viewer_windows()) {
    if (!before.count(w)) return w;
  }
  ADD_FAILURE() << "var_tool_init opened no window";
  return nullptr;
}

inline GtkWidget *find_named(GtkWidget *widget, const char *name) {
  if (widget == nullptr) return nullptr;
  if (std::string(gtk_widget_get_name(widget)) == name) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *l = children; l && !found; l = l->next) found = find_named(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

inline std::string status(GtkWidget *viewer) {
  return gtk_label_get_text(GTK_LABEL(find_named(viewer, "var_status_label")));
}

inline bool status_has(GtkWidget *viewer, const std::string &part) {
  return status(viewer).find(part) != std::string::npos;
}

inline GtkTreeView *tree(GtkWidget *viewer) {
  return GTK_TREE_VIEW(find_named(viewer, "var_tree"));
}

inline std::vector<Row> rows(GtkWidget *viewer) {
  std::vector<Row> out;
  GtkTreeModel *model = gtk_tree_view_get_model(tree(viewer));
  GtkTreeIter iter;
  for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar *text[4] = {};
    gtk_tree_model_get(model, &iter, 0, &text[0], 1, &text[1], 2, &text[2], 3, &text[3], -1);
    out.push_back({text[0], text[1], text[2], text[3]});
    for (gchar *t : text) g_free(t);
  }
  return out;
}

inline GtkCellRenderer *value_renderer(GtkWidget *viewer) {
  GtkTreeViewColumn *column = gtk_tree_view_get_column(tree(viewer), 2);
  GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  auto *renderer = GTK_CELL_RENDERER(cells->data);
  g_list_free(cells);
  return renderer;
}

// Whether the view lets the user edit the value cell of row `index`.
inline bool value_editable(GtkWidget *viewer, int index) {
  GtkTreeModel *model = gtk_tree_view_get_model(tree(viewer));
  GtkTreeIter iter;
  if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, index)) return false;
  GtkTreeViewColumn *column = gtk_tree_view_get_column(tree(viewer), 2);
  gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
  gboolean editable = FALSE;
  g_object_get(value_renderer(viewer), "editable", &editable, NULL);
  return editable;
}

// The user typed `text` into the value cell of row `index` and pressed Enter.
inline void edit_value(GtkWidget *viewer, int index, const char *text) {
  std::string path = std::to_string(index);
  g_signal_emit_by_name(value_renderer(viewer), "edited", path.c_str(), text);
}

inline void click_refresh(GtkWidget *viewer) {
  gtk_button_clicked(GTK_BUTTON(find_named(viewer, "var_refresh_btn")));
}

inline bool refresh_sensitive(GtkWidget *viewer) {
  return gtk_widget_get_sensitive(find_named(viewer, "var_refresh_btn"));
}

}  // namespace vartest
