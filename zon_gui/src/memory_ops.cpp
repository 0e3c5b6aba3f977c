// Memory operations of the main window: the download file chooser and the
// four memory buttons.
#include "memory_ops.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "app_state.h"
#include "command_builder.h"
#include "command_words.h"
#include "listing.h"
#include "file_fingerprint.h"
#include "memory_ops_rules.h"
#include "output_log.h"
#include "main_command.h"
#include "startup.h"
#include "text_parse.h"
#include "ui_common.h"

// The download file and its listing step, without touching the chooser.
static bool take_download_file(const std::string &path) {
  if (path.empty()) return false;
  widget_params.bin_path = path;
  lst_follow_download_image(widget_params.bin_path);
  return true;
}

// The chooser shows the file a Download will send, or none.
static void show_download_file() {
  if (file_choose_btn == nullptr) return;
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(file_choose_btn);
  if (widget_params.bin_path.empty()) {
    gtk_file_chooser_unselect_all(chooser);
  } else {
    gtk_file_chooser_set_filename(chooser, widget_params.bin_path.c_str());
  }
}

// Says why a chosen file was not taken. From the main loop, not from inside
// the chooser's signal, whose handler must not run a dialog.
static gboolean say_file_refused(gpointer data) {
  gchar *text = static_cast<gchar *>(data);
  msg_dialog(home.main_window ? GTK_WINDOW(home.main_window) : nullptr, text, GTK_MESSAGE_WARNING,
             GTK_BUTTONS_OK);
  g_free(text);
  return G_SOURCE_REMOVE;
}

void bin_path_changed(GtkFileChooser *chooser) {
  gchar *path = gtk_file_chooser_get_filename(chooser);
  if (path == nullptr || widget_params.bin_path == path) {
    g_free(path);
    return;
  }
  if (access(path, R_OK) == 0) {
    take_download_file(path);
  } else {
    // The chooser goes back to what a Download would send, so it never shows
    // a file other than the one that is burned.
    gchar *shown = g_filename_display_name(path);
    std::string kept = widget_params.bin_path.empty()
                           ? std::string("No download file is chosen.")
                           : "The download file stays " + display_file_name(widget_params.bin_path) + ".";
    g_idle_add(say_file_refused,
               g_strdup_printf("The file cannot be read:\n%s\n%s", shown, kept.c_str()));
    g_free(shown);
    show_download_file();
  }
  g_free(path);
}

bool set_file_choose_btn_with_filename(const std::string &path) {
  if (!take_download_file(path)) return false;
  show_download_file();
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
    std::string given = widget_params.bin_path;
    widget_params.bin_path.clear();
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
  return set_cmd_list(file_path.PATH_TOOL.c_str(), memory_command_args(button, req));
}

// Asks `question` and runs `cmd` (taking it over) on Yes; drops it on any
// other answer. Having said Yes, the user is owed a word when the device
// turns out to be busy.
// `burn` (may be null) is what the command writes, for the burn history.
// `unchanged_since_question` (may be null) says, once the user has
// answered, whether what the question named is still what would be sent.
void confirm_and_run(char **cmd, const std::string &question, bool expect_progress,
                     const MainBurn *burn = nullptr,
                     const std::function<bool()> &unchanged_since_question = nullptr) {
  if (!ask(question) || (unchanged_since_question && !unchanged_since_question())) {
    g_strfreev(cmd);
    return;
  }
  if (home_cmd_process(cmd, 1, expect_progress, burn) == CMD_RUN_DEVICE_BUSY) {
    text_view_print_time(home.log_view, kDeviceBusyText);
  }
}

MainBurn burn_of(BurnOperation operation, const MemoryRequest &req) {
  MainBurn burn;
  burn.operation = operation;
  burn.address = req.addr;
  if (operation == BurnOperation::download) burn.image_path = req.bin_path;
  return burn;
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
  MainBurn burn = burn_of(BurnOperation::write, req);
  confirm_and_run(cmd, write_question(req), false, &burn);
}

void erase_btn_clicked() {
  addr_num_judge_zero();
  MemoryRequest req = current_request();
  MainBurn burn = burn_of(BurnOperation::erase, req);
  confirm_and_run(build_command(MEM_ERASE, req), erase_question(req), true, &burn);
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
  FileStamp asked_about;
  std::string why;
  if (!file_stamp(req.bin_path, &asked_about, &why) || test_path_access(req.bin_path.c_str()) != 1) {
    warn(download_missing_file_text(req.bin_path));
    return;
  }
  // The history names the bytes burned: an image that changed while the
  // question was up is not the one the user confirmed, and is not sent.
  auto unchanged = [&req, &asked_about] {
    FileStamp now;
    std::string error;
    if (file_stamp(req.bin_path, &now, &error) && now == asked_about) return true;
    warn(download_changed_file_text(req.bin_path));
    return false;
  };
  MainBurn burn = burn_of(BurnOperation::download, req);
  confirm_and_run(build_command(MEM_DOWNLOAD, req),
                  download_question(req, static_cast<long long>(asked_about.size)), true, &burn,
                  unchanged);
}

// The four buttons ask before they run, and a question is a dialog run in a
// main loop of its own. Inside the click that would hold up whoever made the
// click: a click that comes over the accessibility bus would keep the bus
// (and the screen reader with it) waiting until the question is answered.
// So a click only queues the button's work, which runs right after it. One
// piece of work at a time: clicks while one is queued or asking are
// dropped, so a double click never asks twice or queues a second command.
bool memory_work_pending = false;

gboolean memory_button_work(gpointer data) {
  switch (static_cast<MemoryButton>(GPOINTER_TO_INT(data))) {
    case MEM_READ: read_btn_clicked(); break;
    case MEM_WRITE: write_btn_clicked(); break;
    case MEM_ERASE: erase_btn_clicked(); break;
    case MEM_DOWNLOAD: dl_btn_clicked(); break;
  }
  memory_work_pending = false;
  return G_SOURCE_REMOVE;
}

void memory_button_clicked(GtkButton *, gpointer data) {
  if (memory_work_pending) return;
  memory_work_pending = true;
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
