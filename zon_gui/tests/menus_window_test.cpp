// The main window as start-up builds it, with its settings, its File menu
// (the listing file) and its Tool and Help menus, in a real window built
// from our UI definition (needs a display). The window is closed the way
// its close button closes it: a delete event, then the main loop ends.
#include <gtest/gtest.h>
#include <unistd.h>
#include <glib/gstdio.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "device_list.h"
#include "evk_upgrade/evk_upgrade.h"
#include "entries.h"
#include "listing.h"
#include "main_command.h"
#include "memory_ops.h"
#include "menus.h"
#include "multi_download/mdl_window.h"
#include "output_log.h"
#include "progress.h"
#include "run/tool_run.h"
#include "settings.h"
#include "startup.h"
#include "target_controls.h"
#include "window_test_support.h"

namespace {

// Filled by set_up_suite with a fresh temporary folder, so a second suite in the same process gets
// a folder of its own. TearDownTestSuite deletes it with all that the tests wrote.
std::string g_test_root;  // scratch space of the whole run
// Shared by the tests of the process. SetUp empties it, and a test that goes through several cases
// has to empty it itself, or a warning of an earlier case would count for the next.
std::vector<std::string> g_warnings;

// Stands in for GLib's default handler for warnings without a log domain. Messages of other
// domains, such as GTK's own, or of other levels do not come through here, so warned() cannot see
// them.
void capture_warning(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  g_warnings.emplace_back(message);
}

// Looks for a piece of the text, so a test can leave out the reason that follows a message. It
// tells neither how often nor in which order warnings came.
bool warned(const std::string &part) {
  for (const std::string &w : g_warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// disk when the function returns. The folder must be there already: the stream does not create it,
// and a failed open is silent.
void write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::string &path) {
  // A file that cannot be opened reads as an empty string, so a test that compares the content
  // fails with a readable difference instead of stopping here.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The result borrows the windows and holds no reference, so the pointers are good only until the
// main loop next runs and may destroy one. Hidden windows are left out, since GTK lists them among
// the toplevels too.
std::vector<GtkWindow *> visible_windows(const char *title) {
  std::vector<GtkWindow *> found;
  GList *windows = gtk_window_list_toplevels();
  for (GList *it = windows; it; it = it->next) {
    GtkWindow *w = GTK_WINDOW(it->data);
    const char *t = gtk_window_get_title(w);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && t != nullptr && strcmp(t, title) == 0)
      found.push_back(w);
  }
  // The list belongs to the caller but the windows in it do not, so the list alone is freed.
  g_list_free(windows);
  return found;
}

// Finds dialogs by their class, for those a test cannot name by a title. The GType check also
// accepts subclasses, so `type` must be T's own type or one derived from it for the cast to hold.
template <class T> std::vector<T *> visible_of_type(GType type) {
  std::vector<T *> found;
  GList *windows = gtk_window_list_toplevels();
  for (GList *it = windows; it; it = it->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found.push_back(reinterpret_cast<T *>(it->data));
  g_list_free(windows);
  return found;
}

std::string message_text(GtkMessageDialog *dialog) {
  gchar *text = nullptr;
  // Reading a string property hands out a copy, which has to be freed here. A dialog without text
  // gives an empty string.
  g_object_get(dialog, "text", &text, NULL);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Calls `step` from the main loop of a running modal dialog until it
// returns true (or 20 s have passed).
struct Stepper {
  std::function<bool()> step;
  // In microseconds, and counted from the moment the Stepper is made, not from when it is armed. A
  // Stepper made early for a later dialog has that much less time left.
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  // Also set when the time ran out, so it says that the timer is gone, not that the step
  // succeeded. Tests check what the step collected as well.
  bool finished = false;
};
// The step runs before the clock is looked at, so it gets at least one try even past the deadline.
// Giving up at the deadline removes the timer but leaves the dialog open.
gboolean run_step(gpointer data) {
  auto *s = static_cast<Stepper *>(data);
  if (s->step() || g_get_monotonic_time() > s->deadline) {
    s->finished = true;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}
// Arm this before the call that opens the dialog: that call blocks in the dialog's own main loop,
// and only a timer already in place can act from there. The timer keeps the bare pointer, so the
// Stepper must stay where it is until `finished` is set.
void during_next_dialog(Stepper *stepper) { g_timeout_add(50, run_step, stepper); }

// Answers the next message dialog with `answer` (from the main loop of the
// dialog's own run) and keeps its text in *question.
void answer_next_question(Stepper *reply, int answer, std::string *question) {
  // `question` is captured as a pointer and written from the timer, so the caller's string has to
  // live as long as the Stepper. Returning false while no dialog is up means another try 50 ms
  // later.
  reply->step = [answer, question] {
    auto dialogs = visible_of_type<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG);
    if (dialogs.empty()) return false;
    *question = message_text(dialogs[0]);
    // The text is taken before the response, because the response ends the dialog's run and the
    // code that opened it may then destroy it.
    gtk_dialog_response(GTK_DIALOG(dialogs[0]), answer);
    return true;
  };
  during_next_dialog(reply);
}

size_t count_in(const std::string &text, const std::string &part) {
  size_t n = 0;
  // The search goes on one character after the last hit, so overlapping hits count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Fixture for one window at a time on top of the program's global state (`home`, `widget_params`,
// `file_path`). A test calls start(), acts on the widgets through their builder ids and then reads
// the globals, the log or the saved file. Calling start() again in the same test plays a restart,
// since dir_ and the files in it stay.
class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_up_suite(true); }

  // With `with_browser` false, no program at all handles HTML: the user's
  // and the system's desktop entries are replaced by empty folders (the
  // system's MIME database, icons, themes and schemas stay, which GTK needs
  // to draw). GLib reads these folders once, so this holds for a process
  // that starts with it.
  static void set_up_suite(bool with_browser) {
    // GLib replaces the six X with a unique ending and creates the folder, so runs side by side do
    // not share files. The returned string must be freed.
    gchar *root = g_dir_make_tmp("zon_menus_XXXXXX", nullptr);
    g_test_root = root;
    g_free(root);
    // The guide is opened by the desktop's default HTML handler: here a
    // script that notes what it was given.
    std::string apps = g_test_root + "/data/applications";
    g_mkdir_with_parents(apps.c_str(), 0700);
    g_mkdir_with_parents((g_test_root + "/config").c_str(), 0700);
    // The script writes under a temporary name and then renames. The test waits for "opened" to
    // appear, and a rename shows the file complete, so it cannot read half a path.
    write(g_test_root + "/browser.sh",
          "#!/bin/sh\nprintf '%s' \"$1\" > '" + g_test_root + "/opened.tmp'\nmv '" +
              g_test_root + "/opened.tmp' '" + g_test_root + "/opened'\n");
    g_chmod((g_test_root + "/browser.sh").c_str(), 0755);
    write(apps + "/zon-test-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + g_test_root +
              "/browser.sh %u\nMimeType=text/html;\n");
    // Makes the test's desktop entry the default for text/html, so that opening the guide starts
    // the script and not a browser installed on the machine.
    write(g_test_root + "/config/mimeapps.list",
          "[Default Applications]\ntext/html=zon-test-browser.desktop\n");
    // These must be set before GTK starts, as GLib reads the folders once and keeps them for the
    // rest of the process.
    g_setenv("XDG_DATA_HOME", (g_test_root + "/data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (g_test_root + "/config").c_str(), TRUE);
    if (!with_browser) {
      std::string system = g_test_root + "/system";
      g_mkdir_with_parents(system.c_str(), 0700);
      for (const char *kept : {"mime", "icons", "glib-2.0", "themes"}) {
        // Links rather than copies: GTK finds the shared data it needs under the replaced system
        // folder, while "applications" is not linked and so no desktop entry is found there.
        ASSERT_EQ(symlink(("/usr/share/" + std::string(kept)).c_str(), (system + "/" + kept).c_str()), 0);
      }
      // Neither folder is created, so no handler is found in them. They override the two set
      // above, which still hold the test browser.
      g_setenv("XDG_DATA_HOME", (g_test_root + "/nodata").c_str(), TRUE);
      g_setenv("XDG_CONFIG_HOME", (g_test_root + "/noconfig").c_str(), TRUE);
      g_setenv("XDG_DATA_DIRS", system.c_str(), TRUE);
      g_unsetenv("BROWSER");
    }
    // Keeps GTK from contacting the accessibility bus, which may be absent where the tests run and
    // would add messages of its own.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // The checking form returns false without a display, where gtk_init would end the whole
    // process, so the run can report the reason.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, capture_warning, nullptr);
    evk_link = evklink_init();
    else_evk_link = evklink_init();
  }

  static void TearDownTestSuite() {
    // The quotes keep the path one word for the shell. Links are removed as links, so the system
    // folders that set_up_suite linked to are not touched.
    std::string cmd = "rm -rf '" + g_test_root + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A folder per test, named after it, so settings, command history and listings of one test
    // cannot turn up in another.
    dir_ = g_test_root + "/" + info->name();
    g_mkdir_with_parents(dir_.c_str(), 0755);
    g_warnings.clear();
  }

  void TearDown() override {
    if (window_alive_) {
      // The window's destroy is wired to gtk_main_quit, which complains when no main loop is
      // running, as is the case here. So that handler goes first, and start()'s own destroy
      // handler then resets window_alive_.
      g_signal_handlers_disconnect_by_func(home.main_window, (gpointer)gtk_main_quit, nullptr);
      gtk_widget_destroy(home.main_window);
    }
    // Released after the window is destroyed, because the builder still holds references to the
    // objects it built.
    if (builder_ != nullptr) g_object_unref(builder_);
    builder_ = nullptr;
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  std::string config() const { return path("app_config.ini"); }

  // Start-up as main() does it, from bind to the loaded settings; with
  // `argument`, the program was started with that file name.
  void start(bool load_settings = true, const std::string &argument = "") {
    // Puts the globals back to their start values first. The file name argument is taken next,
    // before the widgets exist, and config_load further down has to respect it.
    app_state_init();
    if (!argument.empty()) {
      char program[] = "zon_gui";
      char *argv[] = {program, const_cast<char *>(argument.c_str()), nullptr};
      ASSERT_EQ(take_download_argument(2, argv), 1);
    }
    file_path.PATH_APP_CONFIG = config().c_str();
    // The fixture puts no program at this path. A test that needs a command that really runs sets
    // PATH_TOOL again after start(), since a change made before would be overwritten here.
    file_path.PATH_TOOL = path("zon").c_str();
    file_path.PATH_ICON = ZON_TEST_ICON_DIR "/vantor_zon48.ico";
    file_path.PATH_ICON_DIR = ZON_TEST_ICON_DIR;
    // On a restart within a test the builder of the previous round is still held and is let go
    // before a new set of widgets is built.
    if (builder_ != nullptr) g_object_unref(builder_);
    builder_ = gtk_builder_new();
    ASSERT_TRUE(gtk_builder_add_from_file(builder_, ZON_TEST_GLADE, nullptr));
    home.builder = builder_;
    // Must come before the signal below is connected, as home.main_window is read there.
    ASSERT_EQ(main_window_init(builder_), 0);
    window_alive_ = true;
    // Keeps window_alive_ true to the window whichever way it goes, so that TearDown does not
    // destroy it twice and close_by_button can tell whether it closed. The plus sign turns the
    // lambda into the plain function pointer that G_CALLBACK needs.
    g_signal_connect(home.main_window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer self) {
                       static_cast<MainWindow *>(self)->window_alive_ = false;
                     }),
                     this);
    log_window_init(builder_);
    progressbar_init(builder_);
    sws_value_init(builder_);
    chip_combo_init(builder_);
    mode_combo_init(builder_);
    num_combo_init(builder_);
    storation_combo_init(builder_);
    addr_entry_init(builder_);
    input_line_entry_init(builder_);
    file_choose_btn_init(builder_);
    menubar_file_init(builder_);
    menubar_tool_init(builder_);
    menubar_help_init(builder_);
    mdl_info_clear(MDL_WINDOW_NONE);
    // Last of the set-up, because loading fills the combos, the entries and the menu's check item,
    // which the calls above prepare. Tests that are not about settings pass false and begin with
    // the defaults.
    if (load_settings) config_load();
    gtk_widget_show(home.main_window);
  }

  // What the window manager's close button does; true when the window went.
  bool close_by_button() {
    // GTK only queues the delete event here; it is delivered once a main loop runs. Nothing has
    // happened to the window yet when this call returns.
    gtk_window_close(GTK_WINDOW(home.main_window));
    // Ends the loop after 20 s if the window refuses to go, so that a failure shows as a false
    // result and not as a hang.
    guint guard = g_timeout_add_seconds(20, +[](gpointer) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    // The guard is removed only if the window went. In the other case it has fired and already
    // removed itself, and removing it again would draw a warning from GLib.
    if (!window_alive_) g_source_remove(guard);
    return !window_alive_;
  }

  GtkWidget *widget(const char *id) { return GTK_WIDGET(gtk_builder_get_object(builder_, id)); }
  // Without `row` it gives the active text, which for a combo with an entry is what stands in the
  // entry, even if no row holds it. With `row` it gives column 0 of that row, or an empty string
  // when there is no such row.
  std::string combo_text(const char *id, int row = -1) {
    GtkComboBox *combo = GTK_COMBO_BOX(widget(id));
    gchar *text = nullptr;
    if (row < 0) {
      text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    } else {
      GtkTreeIter iter;
      GtkTreeModel *model = gtk_combo_box_get_model(combo);
      if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, row))
        gtk_tree_model_get(model, &iter, 0, &text, -1);
    }
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  int combo_rows(const char *id) {
    // With a null parent the model counts its top rows, which for a flat list are all rows of the
    // combo.
    return gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(widget(id))),
                                          nullptr);
  }
  // The hint is the placeholder of the command line entry, where the program shows the listing in
  // use. No placeholder and an empty one both read as "".
  std::string hint() {
    const char *text = gtk_entry_get_placeholder_text(GTK_ENTRY(widget("input_line_entry")));
    return text ? text : "";
  }
  std::string addr_text() { return gtk_entry_get_text(GTK_ENTRY(widget("addr_entry"))); }
  bool use_lst_checked() {
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(lst_check_menuitem));
  }
  // The log is filled from the main loop, so a fresh message may not be in it yet. Tests wait with
  // run_until before they rely on the text.
  std::string log_text() { return log_view_text(); }
  // The user's choice of a download image in the chooser.
  void choose_download(const std::string &file) {
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(widget("bin_path"));
    gtk_file_chooser_set_filename(chooser, file.c_str());
    // GTK emits "file-set" only for a choice made by the user, not for one made by code. Without
    // this line the program's handler would not run and bin_path would stay as it was.
    g_signal_emit_by_name(chooser, "file-set");
  }
  // Compares the whole label, and gives null if the bar item has no submenu or no entry with that
  // label. With two equal labels the last one would be returned.
  GtkWidget *menu_item(const char *bar_id, const char *label) {
    GtkWidget *menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget(bar_id)));
    if (menu == nullptr) return nullptr;
    GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget *found = nullptr;
    for (GList *it = items; it; it = it->next)
      if (strcmp(gtk_menu_item_get_label(GTK_MENU_ITEM(it->data)), label) == 0)
        found = GTK_WIDGET(it->data);
    g_list_free(items);
    return found;
  }
  std::vector<std::string> menu_labels(const char *bar_id) {
    std::vector<std::string> labels;
    GtkWidget *menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget(bar_id)));
    if (menu == nullptr) return labels;
    GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *it = items; it; it = it->next)
      labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(it->data)));
    g_list_free(items);
    return labels;
  }
  // An entry that opens a modal dialog does not return from here until the dialog is answered, so
  // steppers have to be armed before. The assertion leaves just this helper; the calling test goes
  // on.
  void activate(const char *bar_id, const char *label) {
    GtkWidget *item = menu_item(bar_id, label);
    ASSERT_NE(item, nullptr) << label;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
  }

  std::string dir_;
  GtkBuilder *builder_ = nullptr;
  bool window_alive_ = false;
};

// --- keyboard and size ---

// Alt+letter reaches one control each in the built window (its menu bar
// included), the status line at the bottom is no stop of the Tab key
// (the device label entry there is: it takes a label), and Up, Down,
// Enter and Escape work the command line's history, which the next start
// finds again.
TEST_F(MainWindow, TheKeyboardReachesEachControlOnceAndTheCommandLineRemembers) {
  start(false);
  gtk_widget_show_all(home.main_window);
  EXPECT_EQ(window_mnemonic_clashes(home.main_window), std::vector<std::string>{});
  // As with a device attached: the controls unlocked.
  home.controls_state = CONTROLS_UNLOCK;
  // CONTROLS_UNLOCK is a request that is carried out from the main loop, which sets CONTROLS_DONE
  // when finished. Locked controls take no focus, so the Tab stops are gathered after that.
  ASSERT_TRUE(run_until([] { return home.controls_state == CONTROLS_DONE; }));
  std::vector<GtkWidget *> stops = tab_stops(home.main_window);
  // Guards the loop below: with an empty or short list of stops its checks would pass without
  // having looked at much.
  EXPECT_GT(stops.size(), 20u);
  for (GtkWidget *stop : stops) {
    EXPECT_NE(stop, widget("version_label"));
    EXPECT_NE(stop, widget("usb_info_label"));
  }
  EXPECT_FALSE(gtk_widget_get_can_focus(widget("version_label")));

  GtkWidget *line = widget("input_line_entry");
  // `line` is captured by reference because it is pointed at the new window's entry after the
  // restart; `shown` below must then read that one.
  auto enter = [&line](const char *text) {
    gtk_entry_set_text(GTK_ENTRY(line), text);
    gtk_widget_activate(line);
  };
  auto shown = [&line] { return std::string(gtk_entry_get_text(GTK_ENTRY(line))); };
  enter("./zon help");
  enter("./zon RM7 rf 0x0 -s 16");
  // This text is typed but not entered. The first Up shows the newest command, the second the
  // older one, the first Down the newest again and the second Down returns to this draft.
  gtk_entry_set_text(GTK_ENTRY(line), "./zon par");
  press_key(line, GDK_KEY_Up);
  EXPECT_EQ(shown(), "./zon RM7 rf 0x0 -s 16");
  press_key(line, GDK_KEY_Up);
  EXPECT_EQ(shown(), "./zon help");
  press_key(line, GDK_KEY_Down);
  press_key(line, GDK_KEY_Down);
  EXPECT_EQ(shown(), "./zon par") << "back to what was being typed";
  EXPECT_STREQ(widget_params.input_line, "./zon par") << "what is shown is what Enter sends";
  press_key(line, GDK_KEY_Escape);
  EXPECT_EQ(shown(), "");
  // Entered commands only, oldest first. Neither the draft nor the line cleared by Escape is kept.
  EXPECT_EQ(read(path("command_history")), "./zon help\n./zon RM7 rf 0x0 -s 16\n");

  // The next start walks the same history.
  ASSERT_TRUE(run_until([] { return !main_command_running(); }));
  start(false);
  gtk_widget_show_all(home.main_window);
  home.controls_state = CONTROLS_UNLOCK;
  ASSERT_TRUE(run_until([] { return home.controls_state == CONTROLS_DONE; }));
  line = widget("input_line_entry");
  press_key(line, GDK_KEY_Up);
  EXPECT_EQ(shown(), "./zon RM7 rf 0x0 -s 16");
}

// The window fits a screen of 800 x 600 without cutting a control off, and
// when it grows the log takes the room first.
TEST_F(MainWindow, TheWindowFitsEightHundredBySixHundredAndGrowsItsLog) {
  start(false);
  gtk_widget_show_all(home.main_window);
  GtkRequisition minimum, natural;
  // The minimum is the smallest size GTK will give the window. If it were above 800 x 600, the
  // resize further down could not be met.
  gtk_widget_get_preferred_size(home.main_window, &minimum, &natural);
  EXPECT_LE(minimum.width, 800);
  EXPECT_LE(minimum.height, 600);

  GtkWidget *log = widget("log_win");
  gtk_window_resize(GTK_WINDOW(home.main_window), 800, 600);
  // A resize is a request to the window manager and takes effect later. Both the window's size and
  // the allocation of its content are awaited, as the heights measured next come from the
  // allocation.
  ASSERT_TRUE(run_until([] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(home.main_window), &w, &h);
    return w == 800 && h == 600 && gtk_widget_get_allocated_height(home.main_window) == 600;
  })) << "the window did not take 800 x 600";
  const int small_log = gtk_widget_get_allocated_height(log);
  const int small_controls = gtk_widget_get_allocated_height(widget("control_grid"));
  GtkRequisition control_min;
  gtk_widget_get_preferred_size(widget("control_grid"), &control_min, nullptr);
  EXPECT_GE(small_controls, control_min.height) << "a control is cut off";
  EXPECT_GT(small_log, 60) << "some log stays in view";
  save_window_shot(home.main_window, "main-800x600");

  gtk_window_resize(GTK_WINDOW(home.main_window), 1200, 900);
  ASSERT_TRUE(run_until([] { return gtk_widget_get_allocated_height(home.main_window) == 900; }));
  EXPECT_EQ(gtk_widget_get_allocated_height(widget("control_grid")), small_controls)
      << "the controls keep their height";
  // From 600 to 900 the window gains 300 pixels. The control grid is unchanged, so the log must
  // have gained exactly those 300, with nothing going to other parts.
  EXPECT_EQ(gtk_widget_get_allocated_height(log), small_log + 300) << "the log takes the room";
}

// --- settings ---

TEST_F(MainWindow, ChoicesComeBackAfterTheCloseButtonAndARestart) {
  write(path("fw.bin"), std::string(64, '\x5a'));
  write(path("fw.lst"), "listing\n");
  write(path("other.lst"), "other listing\n");
  start();
  gtk_combo_box_set_active(GTK_COMBO_BOX(widget("chip_combo")), 5);  // RM7
  gtk_combo_box_set_active(GTK_COMBO_BOX(widget("storation_combo")), 1);  // sram
  // Typed into the combo's entry, since 512 is not one of the sizes in its list.
  gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget("num_combo_text")))), "512");
  gtk_entry_set_text(GTK_ENTRY(widget("addr_entry")), "0xc0001234");
  choose_download(path("fw.bin"));
  ASSERT_EQ(std::string(widget_params.lst_path), path("fw.lst"));
  // Choosing the image has already brought fw.lst. Another listing is set on top, so that after
  // the restart the saved one can be told from the one found beside the image.
  lst_take_chosen_file(path("other.lst").c_str());
  ASSERT_TRUE(close_by_button());

  // The whole file is compared, which fixes the order of the keys and also shows that nothing else
  // is written, such as the unlock switch while it is off.
  EXPECT_EQ(read(config()), "[History]\nchip=RM7\nstora=sram\naddr=0xc0001234\nnum=512\nlst=" +
                                path("other.lst") + "\ndownload_bin_path=" + path("fw.bin") +
                                "\n");

  // Captured around this start alone, because loading prints what it restored.
  testing::internal::CaptureStdout();
  start();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("History: RM7 sram 0xc0001234 512\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("download_bin_path: " + path("fw.bin") + "\n"), std::string::npos);
  EXPECT_NE(printed.find("lst: " + path("other.lst") + "\n"), std::string::npos);
  EXPECT_EQ(combo_text("chip_combo"), "RM7");
  EXPECT_STREQ(widget_params.chip, "RM7");
  // The memory kind is saved but every start begins with flash.
  EXPECT_EQ(combo_text("storation_combo"), "flash");
  EXPECT_STREQ(widget_params.storation, "flash");
  EXPECT_EQ(combo_text("num_combo_text"), "512");
  EXPECT_STREQ(widget_params.num, "512");
  EXPECT_EQ(addr_text(), "0xc0001234");
  EXPECT_STREQ(widget_params.addr, "0xc0001234");
  // The download field is filled without touching the chooser, and the
  // saved listing wins over the image's own.
  EXPECT_EQ(std::string(widget_params.bin_path), path("fw.bin"));
  EXPECT_EQ(std::string(widget_params.lst_path), path("other.lst"));
  EXPECT_TRUE(use_lst_checked());
  EXPECT_EQ(home.use_lst, 1);
  EXPECT_EQ(hint(), path("other.lst"));
}

// The multi-device download's "unlock first" switch is saved with the
// window's choices and comes back at the next start; off leaves no key.
TEST_F(MainWindow, TheUnlockFirstSwitchComesBackAfterARestart) {
  start();
  mdl_set_unlock_first(true);
  ASSERT_TRUE(close_by_button());
  EXPECT_NE(read(config()).find("\nmdl_unlock_first=true\n"), std::string::npos) << read(config());
  // The switch lives on in the process after the window is gone. It is turned off here so that the
  // true seen after the next start can only come from the file.
  mdl_set_unlock_first(false);
  start();
  EXPECT_TRUE(mdl_unlock_first());
  // Turned off again before closing, so the second save has to drop the key that the first one
  // wrote.
  mdl_set_unlock_first(false);
  ASSERT_TRUE(close_by_button());
  EXPECT_EQ(read(config()).find("mdl_unlock_first"), std::string::npos) << read(config());
  start();
  EXPECT_FALSE(mdl_unlock_first());
}

// Each case writes a file, starts and compares widgets and parameters. The address
// "0x1234567890AB" has 14 characters and comes back as its first 10, "0x12345678". The size 512 is
// put in front of the six sizes and makes 7 rows, while 256 is one of the six and adds none. The
// nine characters of "123456789" are refused and 16 stays.
TEST_F(MainWindow, LoadRulesForSizeChipAndAddress) {
  struct Case {
    const char *what, *file;
    const char *chip, *num, *addr;
    int num_rows;
  } cases[] = {
      {"an unknown chip selects the first", "[History]\nchip=XX99\nnum=256\n", "QN40", "256",
       "0x0000", 6},
      {"a size not among the six comes first", "[History]\nchip=QN43\nnum=512\n", "QN43", "512",
       "0x0000", 7},
      {"the address is cut to 10 characters", "[History]\nchip=SK01\naddr=0x1234567890AB\n",
       "SK01", "16", "0x12345678", 6},
      {"no num keeps the default size", "[History]\nchip=RM2\naddr=0x10\n", "RM2", "16", "0x10",
       6},
      {"a size too long for its field is refused", "[History]\nnum=123456789\n", "QN40", "16",
       "0x0000", 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write(config(), c.file);
    start();
    EXPECT_EQ(combo_text("chip_combo"), c.chip);
    EXPECT_STREQ(widget_params.chip, c.chip);
    EXPECT_EQ(combo_text("num_combo_text"), c.num);
    EXPECT_STREQ(widget_params.num, c.num);
    EXPECT_EQ(combo_rows("num_combo_text"), c.num_rows);
    EXPECT_EQ(addr_text(), c.addr);
    EXPECT_STREQ(widget_params.addr, c.addr);
    // The added size is row 0 and pushes the others down by one: 16 moves to row 1 and 4096k, the
    // last, to row 6.
    if (c.num_rows == 7) {
      EXPECT_EQ(combo_text("num_combo_text", 0), "512");
      EXPECT_EQ(combo_text("num_combo_text", 1), "16");
      EXPECT_EQ(combo_text("num_combo_text", 6), "4096k");
    }
    // Closes this round's window before the next start, in the way TearDown does it. The quit
    // handler goes first because no main loop is running.
    g_signal_handlers_disconnect_by_func(home.main_window, (gpointer)gtk_main_quit, nullptr);
    gtk_widget_destroy(home.main_window);
  }
}

TEST_F(MainWindow, BadFilesStartWithTheDefaultsAndStillClose) {
  struct Case {
    const char *what;
    std::function<void(const std::string &)> make;
    bool save_fails;
  } cases[] = {
      {"garbage", [](const std::string &p) { write(p, "\x7f\x01 not ini [[\n=="); }, false},
      {"empty", [](const std::string &p) { write(p, ""); }, false},
      {"missing", [](const std::string &) {}, false},
      {"a directory in its place", [](const std::string &p) { g_mkdir(p.c_str(), 0755); },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The round before leaves a saved file or even a directory at this path, so it is cleared with
    // a command that removes either.
    std::string cmd = "rm -rf '" + config() + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    c.make(config());
    g_warnings.clear();
    start();
    EXPECT_EQ(combo_text("chip_combo"), "QN40");
    EXPECT_EQ(combo_text("num_combo_text"), "16");
    EXPECT_EQ(combo_text("storation_combo"), "flash");
    EXPECT_EQ(addr_text(), "0x0000");
    EXPECT_EQ(widget_params.bin_path, "");
    EXPECT_FALSE(use_lst_checked());
    // An empty file is a valid settings file without keys and loads without a warning. Garbage, a
    // missing file and a directory all fail to load and warn.
    EXPECT_EQ(warned("Failed to load config file: "), std::string(c.what) != "empty");
    EXPECT_TRUE(close_by_button());
    EXPECT_EQ(warned("Failed to save config file: "), c.save_fails);
    // When saving fails the window still closes and the directory is left as it was. In the other
    // cases closing replaces the bad file with the defaults.
    if (c.save_fails) {
      EXPECT_TRUE(g_file_test(config().c_str(), G_FILE_TEST_IS_DIR));
    } else {
      EXPECT_NE(read(config()).find("chip=QN40\n"), std::string::npos);
    }
  }
}

// A remembered path of any length comes back whole, with the listing found
// beside it; a remembered listing that is gone is not used (and leaves the
// one found beside the image in place); a remembered image that is gone is
// not offered.
TEST_F(MainWindow, SavedPathsOfAnyLengthComeBackAndGoneOnesAreNotUsed) {
  std::string deep = dir_;
  // Each name has 200 characters, under the usual limit of 255 for one name, so the length comes
  // from the depth: six times 201 adds 1206 characters to dir_.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(200, 'a');
  ASSERT_EQ(g_mkdir_with_parents(deep.c_str(), 0755), 0);
  const std::string image = deep + "/fw.bin", listing = deep + "/fw.lst";
  // Makes sure that the path really exceeds PATH_TEXT_CAP. Were that constant raised, the test
  // would otherwise go on passing without testing a long path.
  ASSERT_GT(image.size(), size_t(PATH_TEXT_CAP));
  write(image, "image");
  write(listing, "listing");
  write(config(), "[History]\ndownload_bin_path=" + image + "\nlst=" + path("gone.lst") + "\n");
  start();
  EXPECT_EQ(widget_params.bin_path, image);
  // The saved listing does not exist, so it is dropped with a warning and the one found beside the
  // image stays.
  EXPECT_EQ(widget_params.lst_path, listing);
  EXPECT_TRUE(use_lst_checked());
  EXPECT_EQ(hint(), listing);
  EXPECT_TRUE(warned("File does not exist: " + path("gone.lst")));
  ASSERT_TRUE(close_by_button());
  EXPECT_NE(read(config()).find("download_bin_path=" + image + "\n"), std::string::npos)
      << "saved whole";

  write(config(), "[History]\ndownload_bin_path=" + path("gone.bin") + "\n");
  start();
  EXPECT_EQ(widget_params.bin_path, "");
  EXPECT_TRUE(warned("Saved download file no longer exists, not restored: " + path("gone.bin")));
}

// "zon_gui build/fw.bin" shows and downloads build/fw.bin, whatever was
// remembered, and the listing beside it wins likewise.
TEST_F(MainWindow, AFileNamedOnTheCommandLineWinsOverTheRememberedOne) {
  // Both folders hold the same file names, so the full path alone tells which image and listing
  // won.
  for (const char *folder : {"release", "build"}) {
    g_mkdir_with_parents(path(folder).c_str(), 0755);
    write(path(folder) + "/fw.bin", folder);
    write(path(folder) + "/fw.lst", folder);
  }
  write(config(), "[History]\ndownload_bin_path=" + path("release/fw.bin") +
                      "\nlst=" + path("release/fw.lst") + "\n");
  start(true, path("build/fw.bin"));
  EXPECT_EQ(widget_params.bin_path, path("build/fw.bin"));
  EXPECT_EQ(widget_params.lst_path, path("build/fw.lst"));
  EXPECT_EQ(hint(), path("build/fw.lst"));
  // The returned name is a new string to be freed, and null if the chooser shows nothing;
  // EXPECT_STREQ copes with null.
  gchar *shown = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(widget("bin_path")));
  EXPECT_STREQ(shown, path("build/fw.bin").c_str()) << "the chooser shows what is burned";
  g_free(shown);
}

// A file name in another encoding than UTF-8 is a file name all the same:
// chosen, saved and restored byte for byte, and shown by its display name.
TEST_F(MainWindow, FileNamesThatAreNotUtf8SurviveTheSettings) {
  // The byte E9 followed by a space is not valid UTF-8. The space also ends the escape in the
  // source: a hex digit right after it would be read as part of the number.
  const std::string image = path("caf\xe9 fw.bin");
  const std::string listing = path("caf\xe9 fw.lst");
  write(image, "image");
  write(listing, "listing");
  start();
  choose_download(image);
  EXPECT_EQ(widget_params.bin_path, image);
  EXPECT_EQ(widget_params.lst_path, listing);
  // GTK texts have to be UTF-8, so the entry gets a converted name, while lst_path keeps the raw
  // bytes needed to open the file.
  EXPECT_TRUE(g_utf8_validate(hint().c_str(), -1, nullptr)) << "the hint shows a display name";
  ASSERT_TRUE(close_by_button());
  start();
  EXPECT_EQ(widget_params.bin_path, image) << "restored byte for byte";
  EXPECT_EQ(widget_params.lst_path, listing);
  EXPECT_TRUE(use_lst_checked());
}

TEST_F(MainWindow, ARestoredImageBringsItsListingAndDownloadUsesIt) {
  write(path("fw.bin"), "x");
  write(path("fw.lst"), "l");
  // The file has no "lst" key, so the listing checked below can only have been found by the
  // image's name.
  write(config(), "[History]\nchip=QN40\ndownload_bin_path=" + path("fw.bin") + "\n");
  start();
  EXPECT_EQ(std::string(widget_params.bin_path), path("fw.bin"));
  EXPECT_EQ(std::string(widget_params.lst_path), path("fw.lst"));
  EXPECT_TRUE(use_lst_checked());
  EXPECT_EQ(hint(), path("fw.lst"));
}

// Ending the program would end the EVK's firmware write with it, so the
// close button asks first; No keeps the window (and saves nothing yet).
TEST_F(MainWindow, CloseButtonAsksWhileAnEvkUpgradeRuns) {
  start(false);
  upfws[0].command.op = UPFW_OP_UPGRADE;  // the record's state while an upgrade runs
  for (int answer : {GTK_RESPONSE_NO, GTK_RESPONSE_YES}) {
    SCOPED_TRACE(answer == GTK_RESPONSE_NO ? "No" : "Yes");
    std::string question;
    Stepper reply;
    answer_next_question(&reply, answer, &question);
    if (answer == GTK_RESPONSE_NO) {
      // close_by_button would sit in its main loop until the guard fires, as the window is meant
      // to stay. The delete event is driven with run_until instead.
      gtk_window_close(GTK_WINDOW(home.main_window));
      EXPECT_TRUE(run_until([&] { return reply.finished; }));
      // Let a window that wrongly closed go, before looking.
      gint64 settle = g_get_monotonic_time() + 300 * 1000;
      run_until([&] { return g_get_monotonic_time() > settle; });
    } else {
      EXPECT_TRUE(close_by_button());
    }
    EXPECT_EQ(question, kCloseDuringUpgradeText);
    EXPECT_EQ(window_alive_, answer == GTK_RESPONSE_NO);
    // start(false) writes no settings, so a file here means that closing has saved. It must appear
    // after Yes and not after No.
    EXPECT_EQ(g_file_test(config().c_str(), G_FILE_TEST_EXISTS), answer == GTK_RESPONSE_YES);
  }
  // The record is global and outlives the test, so it goes back to idle; otherwise it would still
  // claim a running upgrade.
  upfws[0].command.op = UPFW_OP_NONE;
}

// A download (here a paced stand-in) would be cut at its next output line
// by the program's end: the close button asks, naming it. No keeps it
// running; Yes stops it as Cancel does and the window goes only once the
// child has been reaped.
TEST_F(MainWindow, ClosingWhileACommandRunsAsksNamingItAndYesStopsItFirst) {
  start(false);
  // Set after start(), which has just pointed PATH_TOOL into the test's folder.
  file_path.PATH_TOOL = RUNNER_FAKE_TOOL;
  GtkWidget *line = widget("input_line_entry");
  gtk_entry_set_text(GTK_ENTRY(line), "./zon ticks 400 50");
  gtk_widget_activate(line);
  ASSERT_TRUE(main_command_running());
  struct AtDestroy {
    // Starts at -1 so that the check for 0 below cannot pass if the destroy handler did not run.
    int live = -1;
    std::string log;
  } at_destroy;
  GtkWidget *window = home.main_window;
  // The count and the log are taken at the moment the window goes. Looked at later, a child reaped
  // just after the window would pass as reaped before it.
  gulong watch = g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                                    auto *seen = static_cast<AtDestroy *>(data);
                                    seen->live = tool_run_live_count();
                                    seen->log = log_view_text();
                                  }),
                                  &at_destroy);
  for (int answer : {GTK_RESPONSE_NO, GTK_RESPONSE_YES}) {
    SCOPED_TRACE(answer == GTK_RESPONSE_NO ? "No" : "Yes");
    std::string question;
    Stepper reply;
    answer_next_question(&reply, answer, &question);
    if (answer == GTK_RESPONSE_NO) {
      gtk_window_close(GTK_WINDOW(home.main_window));
      EXPECT_TRUE(run_until([&] { return reply.finished; }));
      gint64 settle = g_get_monotonic_time() + 300 * 1000;
      run_until([&] { return g_get_monotonic_time() > settle; });
      EXPECT_TRUE(window_alive_);
      EXPECT_TRUE(main_command_running()) << "No leaves it running";
    } else {
      EXPECT_TRUE(close_by_button());
      EXPECT_EQ(at_destroy.live, 0) << "the window went before its child was reaped";
      EXPECT_FALSE(main_command_running());
      EXPECT_NE(at_destroy.log.find("  Command terminated!\n"), std::string::npos)
          << at_destroy.log;
    }
    EXPECT_NE(question.find("the main window's command: zon ticks 400 50"), std::string::npos)
        << question;
  }
  // A window left open by a failure above must not call into this test's
  // frame when the fixture destroys it.
  if (window_alive_) g_signal_handler_disconnect(window, watch);
}

// --- File menu and the listing file ---

TEST_F(MainWindow, FileMenuHoldsOpenLstAndAnUncheckedUseLst) {
  start(false);
  EXPECT_EQ(menu_labels("menubar_file"), (std::vector<std::string>{"Open .lst", "Use .lst"}));
  gchar *tip = gtk_widget_get_tooltip_text(menu_item("menubar_file", "Open .lst"));
  EXPECT_STREQ(tip, "If you need to use bin.lst, please check use .lst!");
  g_free(tip);
  ASSERT_NE(lst_check_menuitem, nullptr);
  EXPECT_FALSE(use_lst_checked());
  EXPECT_EQ(hint(), "./zon help");
}

TEST_F(MainWindow, ADownloadImageBringsTheListingOfTheSameName) {
  write(path("fw.bin"), "x");
  write(path("fw.lst"), "l");
  write(path("FW2.BIN"), "x");
  write(path("FW2.lst"), "l");
  write(path("lone.bin"), "x");
  start(false);
  // Longer than the path that replaces it, so a leftover tail of the old text would show in the
  // comparison.
  widget_params.lst_path = "/a/much/longer/listing/path/than/the/new/one.lst";
  choose_download(path("fw.bin"));
  EXPECT_EQ(std::string(widget_params.lst_path), path("fw.lst"));
  EXPECT_TRUE(use_lst_checked());
  EXPECT_EQ(hint(), path("fw.lst"));
  // FW2.BIN has a listing beside it, but its extension is in capitals and does not bring it;
  // lone.bin has none. In both cases the image changes and the listing chosen before stays.
  for (const char *image : {"FW2.BIN", "lone.bin"}) {
    SCOPED_TRACE(image);
    choose_download(path(image));
    EXPECT_EQ(std::string(widget_params.bin_path), path(image));
    EXPECT_EQ(std::string(widget_params.lst_path), path("fw.lst"));
  }
}

TEST_F(MainWindow, OpenLstRulesAndTheHintWhenToggling) {
  write(path("a.lst"), "a");
  write(path("b.lst"), "b");
  start(false);
  lst_take_chosen_file(path("a.lst").c_str());
  EXPECT_TRUE(use_lst_checked());
  EXPECT_EQ(hint(), path("a.lst"));
  // Already on: the new listing shows at once.
  lst_take_chosen_file(path("b.lst").c_str());
  EXPECT_EQ(hint(), path("b.lst"));
  EXPECT_EQ(std::string(widget_params.lst_path), path("b.lst"));

  // A listing of any length is taken whole.
  std::string long_name = path(std::string(240, 'l') + ".lst");
  lst_take_chosen_file(long_name.c_str());
  EXPECT_EQ(widget_params.lst_path, long_name);
  lst_take_chosen_file(path("b.lst").c_str());

  // Switching off puts the standard hint back but keeps lst_path, which is why switching on again
  // shows b.lst.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(lst_check_menuitem), FALSE);
  EXPECT_EQ(home.use_lst, 0);
  EXPECT_EQ(hint(), "./zon help");
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(lst_check_menuitem), TRUE);
  EXPECT_EQ(hint(), path("b.lst"));

  // A file without the .lst ending is refused with a log line and a warning. The refusal also
  // empties lst_path and resets the hint, yet leaves the check mark set.
  lst_take_chosen_file(path("app.txt").c_str());
  EXPECT_TRUE(run_until([&] { return log_text().find("please select *.lst file!\n") !=
                                      std::string::npos; }))
      << log_text();
  EXPECT_TRUE(warned("File does not end with .lst: " + path("app.txt")));
  EXPECT_EQ(widget_params.lst_path, "");
  EXPECT_TRUE(use_lst_checked());
  EXPECT_EQ(hint(), "./zon help");
  // Checking it again shows the (now empty) listing path.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(lst_check_menuitem), FALSE);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(lst_check_menuitem), TRUE);
  EXPECT_EQ(hint(), "");
}

TEST_F(MainWindow, OpenLstDialogTakesTheChosenFileAndItsCloseButtonChangesNothing) {
  write(path("fw.lst"), "l");
  start(false);
  std::string title_seen;
  Stepper accept;
  accept.step = [&] {
    std::vector<GtkWindow *> dialogs = visible_windows("open *.lst file");
    if (dialogs.empty()) return false;
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialogs[0]);
    title_seen = gtk_window_get_title(dialogs[0]);
    EXPECT_EQ(gtk_window_get_transient_for(dialogs[0]), GTK_WINDOW(home.main_window));
    // The chooser may need time to load the folder before it reports the file as chosen. The step
    // therefore sets the name again every 50 ms and accepts only once the chooser gives it back.
    gtk_file_chooser_set_filename(chooser, path("fw.lst").c_str());
    gchar *chosen = gtk_file_chooser_get_filename(chooser);
    bool ready = chosen != nullptr && path("fw.lst") == chosen;
    g_free(chosen);
    if (ready) gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_ACCEPT);
    return ready;
  };
  during_next_dialog(&accept);
  activate("menubar_file", "Open .lst");
  EXPECT_EQ(title_seen, "open *.lst file");
  EXPECT_EQ(std::string(widget_params.lst_path), path("fw.lst"));
  EXPECT_TRUE(use_lst_checked());

  Stepper close;
  close.step = [&] {
    std::vector<GtkWindow *> dialogs = visible_windows("open *.lst file");
    if (dialogs.empty()) return false;
    // Closing is only queued, so the dialog is still there when the step returns. Its own main
    // loop delivers the event afterwards and lets activate() return.
    gtk_window_close(dialogs[0]);
    return true;
  };
  during_next_dialog(&close);
  activate("menubar_file", "Open .lst");
  EXPECT_TRUE(close.finished);
  EXPECT_TRUE(run_until([] { return visible_windows("open *.lst file").empty(); }));
  EXPECT_EQ(std::string(widget_params.lst_path), path("fw.lst"));
  EXPECT_TRUE(use_lst_checked());
}

// --- Tool and Help menus ---

TEST_F(MainWindow, ToolMenuOpensItsWindowsWithinTheirLimits) {
  start(false);
  EXPECT_EQ(menu_labels("menubar_tool"),
            (std::vector<std::string>{"Mutiple download", "Upgrade EVK", "Global var", "History"}));
  // Four requests give three windows, the limit for this kind. Upgrade EVK and History each stay
  // at one window when asked for twice, and two Global var windows may be open together.
  for (int i = 0; i < 4; ++i) activate("menubar_tool", "Mutiple download");
  EXPECT_EQ(visible_windows("mutiple downloads").size(), 3u);
  activate("menubar_tool", "Upgrade EVK");
  activate("menubar_tool", "Upgrade EVK");
  EXPECT_EQ(visible_windows("Upgrade Burning EVK Firmware").size(), 1u);
  activate("menubar_tool", "Global var");
  activate("menubar_tool", "Global var");
  EXPECT_EQ(visible_windows("global var").size(), 2u);
  activate("menubar_tool", "History");
  activate("menubar_tool", "History");
  EXPECT_EQ(visible_windows("Burn history").size(), 1u);
  // These windows are toplevels of their own, so they are destroyed by hand. This also frees the
  // slots that the next step needs.
  for (const char *title :
       {"mutiple downloads", "Upgrade Burning EVK Firmware", "global var", "Burn history"})
    for (GtkWindow *w : visible_windows(title)) gtk_widget_destroy(GTK_WIDGET(w));
  // A closed multi-download window frees its slot again.
  activate("menubar_tool", "Mutiple download");
  EXPECT_EQ(visible_windows("mutiple downloads").size(), 1u);
  for (GtkWindow *w : visible_windows("mutiple downloads")) gtk_widget_destroy(GTK_WIDGET(w));
}

TEST_F(MainWindow, AboutShowsOnceAtATimeAndFreshEachTime) {
  start(false);
  EXPECT_EQ(menu_labels("menubar_help"), (std::vector<std::string>{"User guide", "About"}));
  GtkAboutDialog *first = nullptr;
  size_t shown_while_open = 0;
  Stepper look;
  look.step = [&] {
    auto dialogs = visible_of_type<GtkAboutDialog>(GTK_TYPE_ABOUT_DIALOG);
    if (dialogs.empty()) return false;
    first = dialogs[0];
    // GObject sets `first` to null when the dialog is destroyed. That is how the test learns of it
    // after activate() returns, without touching a dead pointer.
    g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer *>(&first));
    EXPECT_STREQ(gtk_about_dialog_get_version(first), "2.2.1");
    EXPECT_STREQ(gtk_about_dialog_get_comments(first), "Vantor Zonwork(ZON)");
    EXPECT_STREQ(gtk_about_dialog_get_website_label(first), "vantor-net");
    EXPECT_STREQ(gtk_about_dialog_get_website(first), "https://vantor.example.org");
    EXPECT_NE(gtk_about_dialog_get_copyright(first), nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(first)), GTK_WINDOW(home.main_window));
    EXPECT_EQ(home.about_open, 1);
    // Called from inside the open dialog's main loop. If it opened a second dialog, it would block
    // here and the step would not reach its end.
    activate("menubar_help", "About");  // returns at once: one is open
    shown_while_open = visible_of_type<GtkAboutDialog>(GTK_TYPE_ABOUT_DIALOG).size();
    gtk_window_close(GTK_WINDOW(first));
    return true;
  };
  during_next_dialog(&look);
  activate("menubar_help", "About");
  EXPECT_TRUE(look.finished);
  EXPECT_EQ(shown_while_open, 1u);
  EXPECT_EQ(first, nullptr) << "the closed dialog is destroyed";
  EXPECT_EQ(home.about_open, 0);

  bool second_seen = false;
  Stepper again;
  // A second round shows that about_open was reset; otherwise the menu entry would still be taken
  // as busy and no dialog would come. This one is ended by a response and not by closing the
  // window.
  again.step = [&] {
    auto dialogs = visible_of_type<GtkAboutDialog>(GTK_TYPE_ABOUT_DIALOG);
    if (dialogs.empty()) return false;
    second_seen = true;
    gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_CLOSE);
    return true;
  };
  during_next_dialog(&again);
  activate("menubar_help", "About");
  EXPECT_TRUE(second_seen);
  EXPECT_EQ(home.about_open, 0);
}

// Answers the "User guide" dialog with "Open the guide" and notes the
// warning that may follow it.
struct GuideRun {
  std::string guide_text, warning;
  bool had_open_button = false;
};

// Chains two steppers: `answer` deals with the guide dialog and then arms `warning` for the dialog
// that may follow. The caller activates the menu entry afterwards and must keep `run` and both
// steppers alive until they are finished.
void open_the_guide(MainWindow *, GuideRun *run, Stepper *answer, Stepper *warning) {
  answer->step = [run, warning] {
    auto dialogs = visible_of_type<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG);
    if (dialogs.empty()) return false;
    run->guide_text = message_text(dialogs[0]);
    GtkWidget *open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialogs[0]),
                                                         kUserGuideOpenResponse);
    run->had_open_button =
        open != nullptr && strcmp(gtk_button_get_label(GTK_BUTTON(open)), "Open the guide") == 0;
    // Armed before the response, because the response lets the program go on and possibly open the
    // warning, which would block in its own main loop.
    during_next_dialog(warning);
    gtk_dialog_response(GTK_DIALOG(dialogs[0]), kUserGuideOpenResponse);
    return true;
  };
  warning->step = [run] {
    auto dialogs = visible_of_type<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG);
    if (dialogs.empty()) return false;
    run->warning = message_text(dialogs[0]);
    gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_CANCEL);
    return true;
  };
  during_next_dialog(answer);
}

TEST_F(MainWindow, UserGuideSaysWhenNoGuideIsInstalled) {
  start(false);
  GuideRun run;
  Stepper answer, warning;
  open_the_guide(this, &run, &answer, &warning);
  activate("menubar_help", "User guide");
  EXPECT_EQ(run.guide_text, " See the help documentation from the doc directory ");
  EXPECT_TRUE(run.had_open_button);
  EXPECT_TRUE(warning.finished);
  // No "doc" folder was made in this test's folder, so the guide is missing and the message gives
  // the full path that was tried.
  EXPECT_EQ(run.warning, "No user guide is installed: " + path("doc/index.html") + " not found");
}

// A suite of its own, because the folders without a browser have to be in the environment before
// GLib first reads them. Its SetUpTestSuite hides the one of MainWindow.
class MainWindowWithoutBrowser : public MainWindow {
 protected:
  static void SetUpTestSuite() { set_up_suite(false); }
};

// With the guide there but no program to show it, the window says so and
// names the guide, so the user can open it by hand.
TEST_F(MainWindowWithoutBrowser, UserGuideSaysWhereTheGuideIsWhenNoProgramCanOpenIt) {
  // Asks GLib which folder it really uses. If the other suite ran earlier in this process, the old
  // folder is still in force, a browser would be found and the test would prove nothing.
  if (g_get_user_data_dir() != g_test_root + "/nodata") {
    GTEST_SKIP() << "needs a process of its own (GLib had read its folders before)";
  }
  g_mkdir_with_parents(path("doc").c_str(), 0755);
  write(path("doc/index.html"), "<html><body>guide</body></html>\n");
  start(false);
  GuideRun run;
  Stepper answer, warning;
  open_the_guide(this, &run, &answer, &warning);
  activate("menubar_help", "User guide");
  EXPECT_TRUE(run.had_open_button);
  // The failure to open may be reported after activate() has returned, so the main loop is kept
  // running until the warning has been answered.
  EXPECT_TRUE(run_until([&] { return warning.finished; }));
  // Searching backwards from position 0 means "begins with". The reason after the colon comes from
  // the system and is left open.
  EXPECT_EQ(run.warning.rfind("Cannot open the user guide " + path("doc/index.html") + ": ", 0), 0u)
      << run.warning;
}

// Whichever road a listing comes by (the image named at start-up, the
// remembered one, File > Open .lst), the log names the file once.
TEST_F(MainWindow, ALoadedListingIsNamedInTheLog) {
  // arg.lst lies beside the image named at start-up, kept.lst is the remembered listing and
  // chosen.lst is taken later. Each stands for one road into the log.
  for (const char *name : {"arg.bin", "arg.lst", "kept.lst", "chosen.lst"}) write(path(name), name);
  write(config(), "[History]\nlst=" + path("kept.lst") + "\n");
  start(true, path("arg.bin"));
  // Log lines are written from the main loop after start() returns, so the text is read once the
  // log has nothing left to write.
  ASSERT_TRUE(run_until([] { return !output_log_busy(); }));
  std::string log = log_text();
  EXPECT_EQ(count_in(log, "Listing file loaded: " + path("arg.lst") + "\n"), 1u) << log;
  EXPECT_EQ(log.find("kept.lst"), std::string::npos) << "the image named at start-up wins";

  // Started without an argument this time, so the remembered listing is loaded; the image named at
  // the first start must not carry over.
  start(true);
  ASSERT_TRUE(run_until([] { return !output_log_busy(); }));
  EXPECT_EQ(count_in(log_text(), "Listing file loaded: " + path("kept.lst") + "\n"), 1u)
      << log_text();

  lst_take_chosen_file(path("chosen.lst").c_str());
  ASSERT_TRUE(run_until([] { return !output_log_busy(); }));
  // The pattern asks for a line ending in "]:" directly before the message and for the message to
  // be the very last line of the log.
  EXPECT_TRUE(g_regex_match_simple("\\]:\\nListing file loaded: .*chosen\\.lst\\n$",
                                   log_text().c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << log_text();
  // The same file by another name is still the same file.
  lst_take_chosen_file((dir_ + "/./chosen.lst").c_str());
  ASSERT_TRUE(run_until([] { return !output_log_busy(); }));
  EXPECT_EQ(count_in(log_text(), "chosen.lst"), 1u) << log_text();
}

TEST_F(MainWindow, UserGuideOpensTheGuideInTheDesktopsBrowser) {
  g_mkdir_with_parents(path("doc").c_str(), 0755);
  write(path("doc/index.html"), "<html><body>guide</body></html>\n");
  start(false);
  GuideRun run;
  Stepper answer, warning;
  open_the_guide(this, &run, &answer, &warning);
  // The step still polls for a warning that should not come, and it ends only at its deadline. 3 s
  // instead of 20 s keeps the test short.
  warning.deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;  // none expected
  activate("menubar_help", "User guide");
  EXPECT_TRUE(run.had_open_button);
  std::string opened = g_test_root + "/opened";
  EXPECT_TRUE(run_until([&] { return g_file_test(opened.c_str(), G_FILE_TEST_EXISTS); }))
      << "the browser was not started; warning: " << run.warning;
  // GIO hands a local file to a handler as its URI or, as here for a
  // handler that does not say it takes URIs, as its path.
  gchar *uri = g_filename_to_uri(path("doc/index.html").c_str(), nullptr, nullptr);
  // Complete as soon as it exists, since the script renames it into place when it is fully
  // written.
  std::string got = read(opened);
  EXPECT_TRUE(got == uri || got == path("doc/index.html")) << got;
  g_free(uri);
  // `run` and `warning` are locals that the timer still uses, so the test may not return before
  // the stepper has given up. It also leaves time for an unexpected warning to show itself.
  EXPECT_TRUE(run_until([&] { return warning.finished; }));
  EXPECT_EQ(run.warning, "");
}

}  // namespace
