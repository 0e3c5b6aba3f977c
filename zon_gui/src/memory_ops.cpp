// Memory operations of the main window: the download file chooser and the
// four memory buttons.
#include "memory_ops.h"

#include <cstring>
#include <string>

#include "app_state.h"
#include "command_words.h"
#include "listing.h"
#include "memory_ops_rules.h"
#include "output_log.h"
#include "process_runner.h"
#include "startup.h"
#include "text_parse.h"
#include "ui_common.h"

// The download file and its listing step, without touching the chooser.
static bool take_download_file(const char *path) {
  if (path == nullptr || path[0] == '\0') return false;
  // A cut path would name another file.
  if (strlen(path) >= sizeof widget_params.bin_path) return false;
  copy_text(widget_params.bin_path, path);
  lst_follow_download_image(widget_params.bin_path);
  return true;
}

void bin_path_changed(GtkFileChooser *chooser) {
  gchar *path = gtk_file_chooser_get_filename(chooser);
  if (path != nullptr && strcmp(path, widget_params.bin_path) != 0) take_download_file(path);
  g_free(path);
}

bool set_file_choose_btn_with_filename(const char *path) {
  if (!take_download_file(path)) return false;
  if (file_choose_btn != nullptr) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(file_choose_btn), widget_params.bin_path);
  }
  return true;
}

void file_choose_btn_init(GtkBuilder *builder) {
  file_choose_btn =
      bind_widget(builder, "bin_path", GTK_TYPE_FILE_CHOOSER, "have no find file_choose");
  if (file_choose_btn == nullptr) return;
  // "file-set" is the user's choice; "selection-changed" also follows a
  // file selected by the program once the chooser has loaded its folder.
  g_signal_connect(file_choose_btn, "file-set", G_CALLBACK(bin_path_changed), nullptr);
  g_signal_connect(file_choose_btn, "selection-changed", G_CALLBACK(bin_path_changed), nullptr);
  if (home.bin_path_from_args == 1) {
    // The argument was copied into bin_path already; clear it so that the
    // listing step runs for it too.
    char given[PATH_TEXT_CAP];
    copy_text(given, widget_params.bin_path);
    widget_params.bin_path[0] = '\0';
    set_file_choose_btn_with_filename(given);
  }
}

// --- the four memory buttons ---

namespace {

MemoryRequest current_request() {
  MemoryRequest req;
  req.chip = widget_params.chip;
  req.storation = widget_params.storation;
  req.addr = widget_params.addr;
  req.num = widget_params.num;
  req.input_line = widget_params.input_line;
  req.bin_path = widget_params.bin_path;
  req.auto_unlock = widget_params.auto_unlock;
  return req;
}

GtkWindow *dialog_parent() {
  return home.main_window ? GTK_WINDOW(home.main_window) : nullptr;
}

bool ask(const std::string &question) {
  return msg_dialog(dialog_parent(), question.c_str(), GTK_MESSAGE_QUESTION,
                    GTK_BUTTONS_YES_NO) == GTK_RESPONSE_YES;
}

void warn(const std::string &text) {
  msg_dialog(dialog_parent(), text.c_str(), GTK_MESSAGE_WARNING, GTK_BUTTONS_CANCEL);
}

char **build_command(MemoryButton button, const MemoryRequest &req) {
  return set_cmd_list(file_path.PATH_TOOL, memory_command_args(button, req));
}

// Asks `question` and runs `cmd` (taking it over) on Yes; drops it on any
// other answer. Having said Yes, the user is owed a word when the device
// turns out to be busy.
void confirm_and_run(char **cmd, const std::string &question, bool expect_progress) {
  if (!ask(question)) {
    g_strfreev(cmd);
    return;
  }
  if (home_cmd_process(cmd, 1, expect_progress) == CMD_RUN_DEVICE_BUSY) {
    text_view_print_time(home.log_view, kDeviceBusyText);
  }
}

void read_btn_clicked() {
  addr_num_judge_zero();
  MemoryRequest req = current_request();
  char **cmd = build_command(MEM_READ, req);
  if (read_needs_question(req.num)) {
    confirm_and_run(cmd, read_question(req.num), true);
  } else {
    home_cmd_process(cmd, 1, true);
  }
}

void write_btn_clicked() {
  addr_num_judge_zero();
  MemoryRequest req = current_request();
  char **cmd = build_command(MEM_WRITE, req);
  if (!write_has_value(req.input_line)) {
    warn(kWriteNoValueText);
    g_strfreev(cmd);
    return;
  }
  confirm_and_run(cmd, write_question(req), false);
}

void erase_btn_clicked() {
  addr_num_judge_zero();
  MemoryRequest req = current_request();
  confirm_and_run(build_command(MEM_ERASE, req), erase_question(req), true);
}

void dl_btn_clicked() {
  // An empty address would let "-i" take its slot.
  addr_num_judge_zero();
  MemoryRequest req = current_request();
  if (req.bin_path.empty()) {
    warn(kDownloadNoFileText);
    return;
  }
  // The file may have gone since it was chosen; the tool would only fail
  // after the user confirmed a size that no longer exists.
  int size = get_file_size(req.bin_path.c_str());
  if (size < 0 || test_path_access(req.bin_path.c_str()) != 1) {
    warn(download_missing_file_text(req.bin_path));
    return;
  }
  confirm_and_run(build_command(MEM_DOWNLOAD, req), download_question(req, size), true);
}

// The four buttons ask before they run, and a question is a dialog run in a
// main loop of its own. Inside the click that would hold up whoever made the
// click: a click that comes over the accessibility bus would keep the bus
// (and the screen reader with it) waiting until the question is answered.
// So a click only queues the button's work, which runs right after it.
gboolean memory_button_work(gpointer data) {
  switch (static_cast<MemoryButton>(GPOINTER_TO_INT(data))) {
    case MEM_READ: read_btn_clicked(); break;
    case MEM_WRITE: write_btn_clicked(); break;
    case MEM_ERASE: erase_btn_clicked(); break;
    case MEM_DOWNLOAD: dl_btn_clicked(); break;
  }
  return G_SOURCE_REMOVE;
}

void memory_button_clicked(GtkButton *, gpointer data) {
  g_idle_add_full(G_PRIORITY_DEFAULT, memory_button_work, data, nullptr);
}

void bind_button(GtkBuilder *builder, const char *id, MemoryButton button) {
  GtkWidget *widget = bind_widget(builder, id);
  if (widget != nullptr) {
    g_signal_connect(widget, "clicked", G_CALLBACK(memory_button_clicked), GINT_TO_POINTER(button));
  }
}

}  // namespace

void addr_num_judge_zero() {
  if (widget_params.num[0] == '\0') copy_text(widget_params.num, "0");
  if (widget_params.addr[0] == '\0') copy_text(widget_params.addr, "0x0");
}

void read_btn_init(GtkBuilder *builder) {
  bind_button(builder, "read_btn", MEM_READ);
}

void write_btn_init(GtkBuilder *builder) {
  bind_button(builder, "write_btn", MEM_WRITE);
}

void erase_btn_init(GtkBuilder *builder) {
  bind_button(builder, "erase_btn", MEM_ERASE);
}

void dl_btn_init(GtkBuilder *builder) {
  bind_button(builder, "dl_btn", MEM_DOWNLOAD);
}
