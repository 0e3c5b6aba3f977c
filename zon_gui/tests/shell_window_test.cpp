// The common UI helpers and the target combos in a real window built from
// our UI definition (needs a display).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_state.h"
#include "chip_table.h"
#include "device_list.h"
#include "target_controls.h"
#include "usb_scan.h"
#include "ui_common.h"

namespace {

// Fixture that loads the UI definition afresh for each test and points the globals at it, so state
// left by one test does not reach the next through the window. The combos are not filled here: a
// test calls bind_combos itself, which lets it put something into the app state first, as the USB
// mode test does.
class ShellWindow : public ::testing::Test {
 protected:
  // gtk_init_check returns FALSE without a display instead of ending the process, so the suite
  // reports a failed assertion.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // Helpers such as widget_disable get an id and no builder, so home.builder has to be set before
  // a test calls them. It is filled in after app_state_init and after the file has loaded.
  void SetUp() override {
    app_state_init();
    builder_ = gtk_builder_new();
    GError *error = nullptr;
    ASSERT_TRUE(gtk_builder_add_from_file(builder_, ZON_TEST_GLADE, &error))
        << (error ? error->message : "");
    home.builder = builder_;
    sws_value_global = widget("sws_value");
  }

  // GTK holds its own reference to a toplevel window, so dropping the builder would not close it.
  // The window is destroyed first because widget() still needs the builder, and home.builder is
  // cleared last so that it does not point at a freed object.
  void TearDown() override {
    gtk_widget_destroy(widget("mainwindow"));
    g_object_unref(builder_);
    home.builder = nullptr;
  }

  // The pointer is borrowed from the builder and is null for an unknown id.
  GtkWidget *widget(const char *id) { return GTK_WIDGET(gtk_builder_get_object(builder_, id)); }
  // Reads the widget's own flag, not that of its parents: a button inside a locked box still
  // counts as sensitive here. Tests of a lock must therefore ask about the very widget that was
  // locked.
  bool sensitive(const char *id) { return gtk_widget_get_sensitive(widget(id)); }
  std::string entry_text(const char *id) { return gtk_entry_get_text(GTK_ENTRY(widget(id))); }
  // Setting a new row emits "changed" before the call returns, so the handlers' effects can be
  // checked on the next line. Setting the row that is already active emits nothing.
  void select(const char *combo, int row) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(widget(combo)), row);
  }
  void bind_combos() {
    chip_combo_init(builder_);
    mode_combo_init(builder_);
    num_combo_init(builder_);
    storation_combo_init(builder_);
  }

  GtkBuilder *builder_ = nullptr;
};

TEST_F(ShellWindow, UiDefinitionHoldsEveryObjectInItsKind) {
  struct Want {
    const char *id;
    GType type;
  } wants[] = {
      {"mainwindow", GTK_TYPE_WINDOW},          {"version_label", GTK_TYPE_LABEL},
      {"log_window", GTK_TYPE_TEXT_VIEW},       {"progressbar", GTK_TYPE_PROGRESS_BAR},
      {"clear_btn", GTK_TYPE_BUTTON},           {"cancel_btn", GTK_TYPE_BUTTON},
      {"chip_combo", GTK_TYPE_COMBO_BOX_TEXT},  {"mode_combo", GTK_TYPE_COMBO_BOX_TEXT},
      {"storation_combo", GTK_TYPE_COMBO_BOX_TEXT},
      {"num_combo_text", GTK_TYPE_COMBO_BOX_TEXT},
      {"addr_entry", GTK_TYPE_ENTRY},           {"input_line_entry", GTK_TYPE_ENTRY},
      {"sws_value", GTK_TYPE_ENTRY},            {"start_entry", GTK_TYPE_ENTRY},
      {"stall_entry", GTK_TYPE_ENTRY},          {"sws_btn", GTK_TYPE_BUTTON},
      {"read_btn", GTK_TYPE_BUTTON},            {"write_btn", GTK_TYPE_BUTTON},
      {"erase_btn", GTK_TYPE_BUTTON},           {"dl_btn", GTK_TYPE_BUTTON},
      {"bin_path", GTK_TYPE_FILE_CHOOSER_BUTTON},
      {"reset_btn", GTK_TYPE_BUTTON},           {"unlock_btn", GTK_TYPE_BUTTON},
      {"active_btn", GTK_TYPE_BUTTON},          {"pc_btn", GTK_TYPE_BUTTON},
      {"var_btn", GTK_TYPE_BUTTON},             {"run_btn", GTK_TYPE_BUTTON},
      {"pause_btn", GTK_TYPE_BUTTON},           {"step_btn", GTK_TYPE_BUTTON},
      {"start_btn", GTK_TYPE_BUTTON},           {"stall_btn", GTK_TYPE_BUTTON},
      {"auto_unlock_btn", GTK_TYPE_CHECK_BUTTON},
      {"control_grid", GTK_TYPE_CONTAINER},     {"box_cmd", GTK_TYPE_CONTAINER},
      {"box_cmd1", GTK_TYPE_CONTAINER},         {"box_debug1", GTK_TYPE_CONTAINER},
      {"box_debug2", GTK_TYPE_CONTAINER},       {"box_debug3", GTK_TYPE_CONTAINER},
      {"log_win", GTK_TYPE_SCROLLED_WINDOW},    {"usb_info_entry", GTK_TYPE_ENTRY},
      {"menubar_device", GTK_TYPE_MENU_ITEM},   {"menubar_file", GTK_TYPE_MENU_ITEM},
      {"menubar_tool", GTK_TYPE_MENU_ITEM},     {"menubar_help", GTK_TYPE_MENU_ITEM},
  };
  // A missing id stops the test, as the type check needs an object; a wrong type is noted and the
  // loop goes on. The check accepts subclasses, so GTK_TYPE_CONTAINER fits a box as well as a
  // grid.
  for (const Want &want : wants) {
    SCOPED_TRACE(want.id);
    GObject *object = gtk_builder_get_object(builder_, want.id);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(object, want.type));
  }
  // The size can be typed as well as picked, and the typed size test casts the combo's child to
  // GtkEntry, which needs this property.
  EXPECT_TRUE(gtk_combo_box_get_has_entry(GTK_COMBO_BOX(widget("num_combo_text"))));
  // Everything a command locks sits in control_grid; Cancel must stay usable.
  EXPECT_FALSE(gtk_widget_is_ancestor(widget("cancel_btn"), widget("control_grid")));
  EXPECT_TRUE(gtk_widget_is_ancestor(widget("dl_btn"), widget("control_grid")));
}

TEST_F(ShellWindow, WidgetDisableOfAMissingIdIsReportedAndSkipped) {
  testing::internal::CaptureStdout();
  widget_disable("no_such_widget");
  widget_enable("also_missing");
  widget_disable("read_btn");
  // The whole output is compared, so it also proves that the id that exists, read_btn, printed
  // nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "have no find no_such_widget\nhave no find also_missing\n");
  EXPECT_FALSE(sensitive("read_btn"));
  EXPECT_TRUE(sensitive("write_btn"));
  widget_enable("read_btn");
  EXPECT_TRUE(sensitive("read_btn"));
}

// What the timer callback hands back to the test. It lives on the test's stack, so the timer must
// be gone before the test returns.
struct DialogSeen {
  std::string text;
  bool found = false;
};

// Answers the first message dialog it finds with No, noting its text.
static gboolean answer_dialog(gpointer data) {
  auto *seen = static_cast<DialogSeen *>(data);
  // The caller owns the list but not the windows in it, hence g_list_free without unreferencing
  // the elements.
  GList *windows = gtk_window_list_toplevels();
  for (GList *it = windows; it; it = it->next) {
    if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    gchar *text = nullptr;
    g_object_get(it->data, "text", &text, NULL);
    seen->text = text ? text : "";
    seen->found = true;
    g_free(text);
    // The response ends the dialog's nested main loop, which lets the blocked msg_dialog call
    // return.
    gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_NO);
  }
  g_list_free(windows);
  // Early ticks may come before the dialog is visible, so the timer repeats until it has answered
  // one.
  return seen->found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST_F(ShellWindow, MessageDialogShowsPercentSignsLiterally) {
  DialogSeen seen;
  // Installed before msg_dialog because that call blocks until someone answers; the timer fires
  // inside the dialog's own loop.
  guint timer = g_timeout_add(100, answer_dialog, &seen);
  int response = msg_dialog(GTK_WINDOW(widget("mainwindow")), "Read %d bytes %s data?",
                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO);
  // After an answer the source has removed itself, and removing it again would make GLib complain.
  // Without one it is still alive and would write into seen after the test has ended.
  if (!seen.found) g_source_remove(timer);
  EXPECT_TRUE(seen.found);
  EXPECT_EQ(seen.text, "Read %d bytes %s data?");
  EXPECT_EQ(response, GTK_RESPONSE_NO);
}

TEST_F(ShellWindow, ImageButtonsLoadFromTheIconDirectory) {
  file_path.PATH_ICON_DIR = ZON_TEST_ICON_DIR;
  // A new widget has a floating reference and this one is put into no container, so the test takes
  // ownership here and releases it with g_object_unref below.
  GtkWidget *with_image = g_object_ref_sink(btn_init_png("add", "/add_16.png"));
  GtkWidget *image = gtk_button_get_image(GTK_BUTTON(with_image));
  ASSERT_NE(image, nullptr);
  // When a file cannot be loaded GTK shows a "missing image" icon, which has another storage type.
  // A pixbuf therefore proves that the picture was really read.
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_PIXBUF);
  EXPECT_TRUE(gtk_button_get_always_show_image(GTK_BUTTON(with_image)));
  EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(with_image)), GTK_RELIEF_NONE);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(with_image)), "add");
  GtkWidget *plain = g_object_ref_sink(btn_init("select dev", nullptr));
  EXPECT_EQ(gtk_button_get_image(GTK_BUTTON(plain)), nullptr);
  set_widget_tooltip(plain, "pick devices");
  EXPECT_TRUE(gtk_widget_get_has_tooltip(plain));
  gchar *tip = gtk_widget_get_tooltip_text(plain);
  EXPECT_STREQ(tip, "pick devices");
  g_free(tip);
  g_object_unref(with_image);
  g_object_unref(plain);
}

TEST_F(ShellWindow, CombosStartWithTheirDefaults) {
  bind_combos();
  EXPECT_STREQ(widget_params.chip, "QN40");
  EXPECT_EQ(widget_params.chip_index, 0);
  EXPECT_FALSE(conn_mode_is_usb());
  EXPECT_STREQ(widget_params.num, "16");
  EXPECT_STREQ(widget_params.storation, "flash");
  EXPECT_STREQ(widget_params.addr, "0x0000");
  EXPECT_EQ(entry_text("sws_value"), "b0 05 b0 05");
  // With a null parent the call counts the top-level rows, so the combo must offer one row for
  // each entry of the chip table.
  EXPECT_EQ(gtk_tree_model_iter_n_children(
                gtk_combo_box_get_model(GTK_COMBO_BOX(widget("chip_combo"))), nullptr),
            MCU_CONFIG_COUNT);
  // QN40 over an EVK has no Start.
  EXPECT_FALSE(sensitive("start_btn"));
  EXPECT_TRUE(sensitive("stall_btn"));
}

TEST_F(ShellWindow, ModeComboFollowsAUsbFoundBeforeItWasFilled) {
  // Offered while the mode combo is still empty, so there is no row to select yet. mode_combo_init
  // has to pick the choice up later and start at row 1 instead of row 0.
  usb_scan_offer_mode(ScanModeChoice{true, 0x2e51, 0x4a70, 1, 5});  // the first pass
  bind_combos();
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(widget("mode_combo"))), 1);
  EXPECT_EQ(widget_params.conn_mode_index, 1);
  EXPECT_TRUE(conn_mode_is_usb());
  // QN40 over USB loses the whole command box, whereas QN43 over USB, tested further down, keeps
  // it and loses single widgets.
  EXPECT_FALSE(sensitive("box_cmd"));
}

TEST_F(ShellWindow, MemoryKindAndChipSetTheAddress) {
  bind_combos();
  select("chip_combo", 5);  // RM7
  select("storation_combo", 1);  // sram
  EXPECT_EQ(entry_text("addr_entry"), "0xc0000000");
  EXPECT_STREQ(widget_params.addr, "0xc0000000");
  select("storation_combo", 0);  // flash
  EXPECT_EQ(entry_text("addr_entry"), "0x0000");
  // With sram chosen again, the chip change below must rewrite the address by itself: 0xc0000000
  // for row 5 becomes 0000000 for QN42, without the memory kind being touched.
  select("storation_combo", 1);
  select("chip_combo", 2);  // QN42
  EXPECT_EQ(entry_text("addr_entry"), "0000000");
  EXPECT_STREQ(widget_params.chip, "QN42");
  select("chip_combo", 3);  // QN43
  EXPECT_EQ(entry_text("sws_value"), "b0 10 b0 10");
}

TEST_F(ShellWindow, AnalogLocksDownloadAndEraseUntilTheNextChipOrMode) {
  bind_combos();
  select("storation_combo", 4);  // analog
  EXPECT_FALSE(sensitive("dl_btn"));
  EXPECT_FALSE(sensitive("erase_btn"));
  // Moving from analog to otp gives Download back but not Erase, so the two buttons follow
  // separate rules.
  select("storation_combo", 2);  // otp
  EXPECT_TRUE(sensitive("dl_btn"));
  EXPECT_FALSE(sensitive("erase_btn"));
  select("storation_combo", 4);
  // A chip change unlocks both buttons although the memory kind is still analog, as the last check
  // shows.
  select("chip_combo", 7);
  EXPECT_TRUE(sensitive("dl_btn"));
  EXPECT_TRUE(sensitive("erase_btn"));
  EXPECT_STREQ(widget_params.storation, "analog");
}

TEST_F(ShellWindow, Qn43OverUsbLocksSwsActivateAndStart) {
  bind_combos();
  select("chip_combo", 3);
  select("mode_combo", 1);
  EXPECT_TRUE(conn_mode_is_usb());
  // Each widget is asked by itself because box_cmd stays sensitive in this combination.
  for (const char *id : {"sws_value", "sws_btn", "active_btn", "start_btn", "start_entry"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(sensitive(id));
  }
  EXPECT_TRUE(sensitive("stall_btn"));
  EXPECT_TRUE(sensitive("box_cmd"));
  select("mode_combo", 0);
  EXPECT_TRUE(sensitive("sws_value"));
  EXPECT_TRUE(sensitive("active_btn"));
}

TEST_F(ShellWindow, TypedSizeIsMirroredAndKeptWithinItsField) {
  bind_combos();
  GtkEntry *entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget("num_combo_text"))));
  gtk_entry_set_text(entry, "512");
  EXPECT_STREQ(widget_params.num, "512");
  // Twelve characters go in and seven are kept, "1234567": the mirror is cut to its field, not
  // overrun.
  gtk_entry_set_text(entry, "123456789012");
  EXPECT_STREQ(widget_params.num, "1234567");
  select("num_combo_text", 4);
  EXPECT_STREQ(widget_params.num, "2048k");
}

TEST_F(ShellWindow, ChipChangeIsRememberedByTheSelectedDeviceOnly) {
  bind_combos();
  evk_link = evklink_init();
  ASSERT_NE(evk_link, nullptr);
  select("chip_combo", 9);  // no device yet: nothing to update, nothing breaks
  EvkLink *node = link_add_item(evk_link, 1, 7);
  ASSERT_NE(node, nullptr);
  // Chip and index are wiped so that the values found later can come only from the chip change,
  // not from what link_add_item filled in.
  memset(node->chip, 0, sizeof node->chip);
  node->chip_index = -1;
  home.dev_index = 0;
  select("chip_combo", 6);
  EXPECT_STREQ(node->chip, "RM7_LV");
  EXPECT_EQ(node->chip_index, 6);
  // The list holds one node, so index 1 names no device. The change to row 1 must leave the node
  // at RM7_LV instead of falling back to the first or last one.
  home.dev_index = 1;  // a device number past the list
  select("chip_combo", 1);
  EXPECT_STREQ(node->chip, "RM7_LV");
}

}  // namespace
