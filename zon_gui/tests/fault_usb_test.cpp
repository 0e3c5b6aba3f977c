// The fault table's USB row for the main window: an EVK pulled out while a
// command to it runs. Two simulated EVKs on a simulated USB bus, found by the
// real scan thread; the simulator as the tool; the user types a download to
// the second EVK into the command input line. When the EVK goes, the tool
// loses it part way through (the simulator fails at 50%, as the tool does
// when its device stops answering): the log must keep the progress printed
// so far and show the error and the exit status, the bar "Failed", the lock
// must come free, the scan must drop the EVK once the command has let go of
// the device, the other EVK stays listed, and the window answers. Plugged
// back, the EVK is listed again and the same command runs to its end. Needs
// a display (label "gui") and the umockdev preload.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "device_lock.h"
#include "devices_sim_support.h"
#include "entries.h"
#include "mdl_sim_support.h"
#include "output_log.h"
#include "output_reader.h"
#include "process_runner.h"
#include "progress.h"

#if defined(__SANITIZE_THREAD__)
// GLib and GTK are not built with ThreadSanitizer; see runner_window_test.cpp.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

const char kUi[] = R"(<interface>
<object class="GtkWindow" id="mainwindow">
 <child><object class="GtkBox" id="outer"><property name="orientation">vertical</property>
  <child><object class="GtkBox" id="control_grid">
   <child><object class="GtkButton" id="clear_btn"/></child>
  </object></child>
  <child><object class="GtkEntry" id="input_line_entry"/></child>
  <child><object class="GtkButton" id="cancel_btn"/></child>
  <child><object class="GtkProgressBar" id="progressbar"/></child>
  <child><object class="GtkScrolledWindow" id="log_win">
   <child><object class="GtkTextView" id="log_window"/></child>
  </object></child>
 </object></child>
</object>
</interface>)";

const unsigned kBus = 1;
const int kWaitMs = 30000;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool wait_gui(const std::function<bool()> &done, int ms = kWaitMs) {
  return devtest::wait_until(done, ms, pump);
}

class FaultUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    bed_ = usb_sim_start();
    ASSERT_NE(bed_, nullptr);
    app_state_init();
    evk_link = evklink_init();
    else_evk_link = evklink_init();
    set_scan_vid_pid();
    for (unsigned device : {5u, 6u}) ASSERT_TRUE(plug(device));
    cmd_process_print_thread_init();
    dev_scan_init();
    ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 2; }));

    bench_.start();
    bench_.unlock(ZON_SIM_TOOL, kBus, 6);
    image_ = bench_.image("fw.bin", 8192);
    copy_text(file_path.PATH_TOOL, ZON_SIM_TOOL);

    builder_ = gtk_builder_new_from_string(kUi, -1);
    home.builder = builder_;
    window_ = GTK_WIDGET(gtk_builder_get_object(builder_, "mainwindow"));
    log_window_init(builder_);
    progressbar_init(builder_);
    input_line_entry_init(builder_);
    clear_btn_init(builder_);
    cancle_btn_init(builder_);
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    EXPECT_TRUE(wait_gui([] { return !dev_lock_is_held() && !output_reader_busy(); }));
    gtk_widget_destroy(window_);
    g_object_unref(builder_);
    bench_.finish();
  }

  bool plug(unsigned device) {
    return usb_sim_plug(bed_, {kBus, device, 0x2E51, 0x4A61, "Vantor EVK", true});
  }

  std::string log_text() {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(home.log_view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out(text);
    g_free(text);
    return out;
  }
  bool log_has(const std::string &part) { return log_text().find(part) != std::string::npos; }
  std::string bar_text() {
    const char *text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(home.progress_bar));
    return text ? text : "";
  }

  void type_command(const std::string &command) {
    GtkWidget *entry = GTK_WIDGET(gtk_builder_get_object(builder_, "input_line_entry"));
    gtk_entry_set_text(GTK_ENTRY(entry), command.c_str());
    gtk_widget_activate(entry);
  }

  bool ended_showing(const char *bar) {
    return !dev_lock_is_held() && !output_reader_busy() && home.child_pid == 0 &&
           home.progress_state == PROGRESS_END_SHOWN && bar_text() == bar;
  }

  UMockdevTestbed *bed_ = nullptr;
  mdltest::SimBench bench_;
  std::string image_;
  GtkBuilder *builder_ = nullptr;
  GtkWidget *window_ = nullptr;
};

TEST_F(FaultUsb, AnEvkPulledMidCommandFailsTheCommandAndComesBack) {
  mdltest::SimBench::knob("ZON_SIM_SLOW_MS", "40", kBus, 6);
  mdltest::SimBench::knob("ZON_SIM_FAIL_AT", "50", kBus, 6);
  const std::string command = "./zon RM7 wf 0 -i " + image_ + " -b 1 -d 6 -p";
  type_command(command);
  ASSERT_TRUE(wait_gui([this] { return log_has("[ 20%]"); })) << log_text();
  ASSERT_TRUE(usb_sim_unplug(bed_, kBus, 6));

  ASSERT_TRUE(wait_gui([this] { return ended_showing("Failed"); })) << log_text();
  ASSERT_TRUE(wait_gui([this] { return log_has("  Command exited with status 1\n"); }));
  const std::string log = log_text();
  const size_t progress = log.find("[ 20%]\n");
  const size_t error = log.find("[ERROR] simulated failure at 50%\n");
  const size_t status = log.find("]:\n  Command exited with status 1\n");
  ASSERT_NE(progress, std::string::npos) << log;
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_LT(progress, error) << "the progress printed before the loss stays";
  EXPECT_LT(error, status);

  // Once the command has let go of the device, the scan drops the EVK and
  // keeps the other one.
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 1; }));
  EXPECT_TRUE(devtest::listed(evk_link, kBus, 5));
  EXPECT_FALSE(devtest::listed(evk_link, kBus, 6));

  // The window answers: Clear empties the log within a second.
  const gint64 clicked = g_get_monotonic_time();
  g_idle_add([](gpointer builder) -> gboolean {
    gtk_button_clicked(GTK_BUTTON(gtk_builder_get_object(GTK_BUILDER(builder), "clear_btn")));
    return G_SOURCE_REMOVE;
  }, builder_);
  ASSERT_TRUE(wait_gui([this] { return log_text().empty(); }, 5000));
  EXPECT_LE(g_get_monotonic_time() - clicked, 1000 * 1000);

  // Plugged back (the tool finds it again): listed, and the command runs.
  g_unsetenv("ZON_SIM_FAIL_AT_1_6");
  ASSERT_TRUE(plug(6));
  ASSERT_TRUE(wait_gui([] { return devtest::evk_count() == 2; }));
  type_command(command);
  ASSERT_TRUE(wait_gui([this] { return ended_showing("Finish"); })) << log_text();
  EXPECT_TRUE(log_has("[100%]\n")) << log_text();
  EXPECT_FALSE(log_has("[ERROR]")) << log_text();
}

}  // namespace
