// The device menu, the label entry and the title in a real window, fed by
// the real scan thread on a simulated USB bus: the menu without EVKs, Dev
// items with their tooltips, a departing selected device, adding a device by
// hand, labels, and the bounds of ten menu slots and five identities.
// Needs a display (label "gui").
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "command_builder.h"
#include "command_words.h"
#include "device_menu.h"
#include "devices_sim_support.h"
#include "output_log.h"
#include "progress.h"
#include "target_controls.h"
#include "window_test_support.h"

using namespace devtest;

namespace {

const int kWaitMs = 4000;  // the menu timer ticks every second

const char *kWindowUi = R"(
<interface>
  <object class="GtkWindow" id="mainwindow">
    <child><object class="GtkBox" id="box">
      <property name="orientation">vertical</property>
      <child><object class="GtkMenuBar" id="menubar">
        <child><object class="GtkMenuItem" id="menubar_device">
          <property name="label">Device</property>
        </object></child>
      </object></child>
      <child><object class="GtkEntry" id="usb_info_entry"/></child>
      <child><object class="GtkComboBoxText" id="chip_combo">
        <items><item>QN40</item><item>RM6</item><item>RM7</item><item>X4</item></items>
      </object></child>
      <child><object class="GtkGrid" id="control_grid">
        <child><object class="GtkButton" id="dl_btn"><property name="label">Download</property></object></child>
      </object></child>
      <child><object class="GtkComboBoxText" id="mode_combo"/></child>
      <child><object class="GtkEntry" id="input_line_entry"/></child>
      <child><object class="GtkProgressBar" id="progressbar"/></child>
      <child><object class="GtkTextView" id="log_window"/></child>
    </object></child>
  </object>
</interface>)";

void pump() { pump_main_loop(); }

bool wait_gui(const std::function<bool()> &done, int ms = kWaitMs) {
  return wait_until(done, ms, pump);
}

// Texts of the dialogs that came up, each answered with OK at once.
std::vector<std::string> dialog_texts;

gboolean answer_dialogs(gpointer) {
  answer_message_dialogs_with_ok(dialog_texts);
  return G_SOURCE_CONTINUE;
}

struct MenuEntry {
  std::string label;  // "---" for a separator
  bool sensitive;
  bool checked;
  std::string tooltip;
  GtkWidget *widget;
};

std::vector<MenuEntry> entries_of(GtkWidget *menu) {
  std::vector<MenuEntry> out;
  if (menu == nullptr) return out;
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *l = children; l; l = l->next) {
    GtkWidget *w = GTK_WIDGET(l->data);
    MenuEntry e;
    e.widget = w;
    e.label = GTK_IS_SEPARATOR_MENU_ITEM(w) ? "---" : gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    e.sensitive = gtk_widget_get_sensitive(w);
    e.checked = GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
    gchar *tip = gtk_widget_get_tooltip_text(w);
    e.tooltip = tip ? tip : "";
    g_free(tip);
    out.push_back(e);
  }
  g_list_free(children);
  return out;
}

std::vector<MenuEntry> device_menu() {
  return entries_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(home.menubar_device)));
}

std::vector<std::string> labels_of(const std::vector<MenuEntry> &entries) {
  std::vector<std::string> out;
  for (const MenuEntry &e : entries) out.push_back(e.label);
  return out;
}

std::vector<std::string> device_menu_labels() { return labels_of(device_menu()); }

// The "Add device" submenu as the user sees it once the item is activated.
std::vector<MenuEntry> add_device_menu() {
  for (const MenuEntry &e : device_menu()) {
    if (e.label == "Add device") {
      gtk_menu_item_activate(GTK_MENU_ITEM(e.widget));
      return entries_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(e.widget)));
    }
  }
  return {};
}

int checked_position() {
  std::vector<MenuEntry> menu = device_menu();
  for (size_t i = 0; i < menu.size(); ++i)
    if (menu[i].checked) return static_cast<int>(i);
  return -1;
}

std::string title() { return gtk_window_get_title(GTK_WINDOW(home.main_window)); }
std::string entry_text() { return gtk_entry_get_text(GTK_ENTRY(home.usb_info_entry)); }

// "-b BUS -d DEVICE" of the next command's words.
std::string command_target() {
  char **words = set_cmd("/opt/zon", "reset", nullptr);
  if (words == nullptr) return "none";
  std::string target;
  for (char **w = words; *w; ++w) {
    if ((strcmp(*w, "-b") == 0 || strcmp(*w, "-d") == 0) && w[1]) target += std::string(*w) + " " + w[1] + " ";
  }
  g_strfreev(words);
  return target;
}

std::string target_of(unsigned bus, unsigned device) {
  return "-b " + std::to_string(bus) + " -d " + std::to_string(device) + " ";
}

void select_dev(int position) {
  ASSERT_LT(position, DEV_MENU_ITEMS_CAP);
  ASSERT_NE(home.dev_menuitems[position], nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(home.dev_menuitems[position]));
  pump();
}

void type_label(const char *text) {
  gtk_entry_set_text(GTK_ENTRY(home.usb_info_entry), text);
  g_signal_emit_by_name(home.usb_info_entry, "activate");
  pump();
}

std::string mode_shown() {
  gchar *text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(home.mode_combo));
  std::string mode = text ? text : "";
  g_free(text);
  return mode;
}

// Whether the next command goes to a chip on USB ("-u").
bool sends_usb() {
  char **words = set_cmd("/opt/zon", "reset", nullptr);
  bool usb = words != nullptr && g_strv_contains(words, "-u");
  g_strfreev(words);
  return usb;
}

size_t mode_notes_in_log() {
  const std::string text = log_view_text();
  const std::string note = "Connection mode is now";
  size_t count = 0;
  for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++count;
  return count;
}

bool widget_sensitive(const char *id) {
  return gtk_widget_get_sensitive(GTK_WIDGET(gtk_builder_get_object(home.builder, id)));
}

// The window of the program with the devices given attached, the scan
// running, and the first menu built.
class DeviceMenu : public ::testing::Test {
 protected:
  UMockdevTestbed *bed = nullptr;

  void start(const std::vector<const char *> &attached) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    bed = start_scan_with(attached);
    ASSERT_NE(bed, nullptr);
    GtkBuilder *builder = gtk_builder_new_from_string(kWindowUi, -1);
    home.builder = builder;
    home.main_window = GTK_WIDGET(gtk_builder_get_object(builder, "mainwindow"));
    home.chip_combo = GTK_WIDGET(gtk_builder_get_object(builder, "chip_combo"));
    log_window_init(builder);
    progressbar_init(builder);
    mode_combo_init(builder);
    menubar_device_init(builder);
    usb_info_entry_init(builder);
    g_timeout_add(20, answer_dialogs, nullptr);
    gtk_widget_show_all(home.main_window);
    ASSERT_TRUE(wait_gui([] { return !device_menu().empty(); }));
  }

  // Waits until the menu lists `count` devices and no pass is pending.
  bool wait_devices(int count) {
    return wait_gui([count] {
      std::vector<std::string> labels = device_menu_labels();
      int devs = 0;
      for (const std::string &l : labels) devs += l.rfind("Dev", 0) == 0;
      return devs == count && home.dev_list_changed.load() == 0;
    });
  }
};

TEST_F(DeviceMenu, WithoutEvkShowsNullAndGreysTheControls) {
  start({"mouse", "receiver", "locked"});
  std::vector<MenuEntry> menu = device_menu();
  ASSERT_EQ(labels_of(menu), (std::vector<std::string>{"NULL", "---", "Add device"}));
  EXPECT_FALSE(menu[0].sensitive);
  EXPECT_TRUE(wait_gui([] { return !widget_sensitive("control_grid"); }));
  EXPECT_FALSE(widget_sensitive("input_line_entry"));
  EXPECT_EQ(command_target(), "none");

  std::vector<MenuEntry> others = add_device_menu();
  ASSERT_EQ(others.size(), 2u);  // the locked device is nowhere
  std::vector<std::string> got = labels_of(others);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"vid:0012 pid:0a12 Receive",
                                           "vid:046d pid:c077 USB Optical Mous"}));
  for (const MenuEntry &e : others) {
    EXPECT_TRUE(e.tooltip == "bus:1 device:2" || e.tooltip == "bus:1 device:3") << e.tooltip;
  }
}

TEST_F(DeviceMenu, TwoEvksGiveDevItemsWithTheirTooltips) {
  start({"evk_4a61", "evk_4a70"});
  ASSERT_TRUE(wait_devices(2));
  std::vector<MenuEntry> menu = device_menu();
  ASSERT_EQ(labels_of(menu), (std::vector<std::string>{"Dev1", "Dev2", "---", "Add device"}));
  EvkLink first = node_at(evk_link, 0);
  EvkLink second = node_at(evk_link, 1);
  auto tip = [](const EvkLink &n) {
    return "vid:2e51 pid:" + std::string(n.pid == 0x4a61 ? "4a61" : "4a70") +
           " bus:1 device:" + std::to_string(n.device);
  };
  EXPECT_EQ(menu[0].tooltip, tip(first));
  EXPECT_EQ(menu[1].tooltip, tip(second));
  EXPECT_NE(menu[0].tooltip, menu[1].tooltip);
  EXPECT_TRUE(menu[0].checked);
  EXPECT_EQ(command_target(), target_of(1, first.device));
  EXPECT_TRUE(wait_gui([] { return widget_sensitive("control_grid"); }));

  select_dev(1);
  EXPECT_EQ(checked_position(), 1);
  EXPECT_EQ(command_target(), target_of(1, second.device));
  EXPECT_EQ(entry_text(), second.product);
  EXPECT_EQ(title(), "Vantor ZON(" + std::string(second.product) + ")");
}

TEST_F(DeviceMenu, UnpluggingTheSelectedDeviceMovesTheTargetToDev1) {
  start({"evk_4a61", "evk_4a70"});
  ASSERT_TRUE(wait_devices(2));
  plug(bed, "evk_4a62");  // bus 2, device 3: Dev3
  ASSERT_TRUE(wait_devices(3));

  // Label Dev1 and Dev3, give Dev3 a chip, then pick Dev2.
  select_dev(0);
  type_label("left bench");
  EvkLink dev1 = node_at(evk_link, 0);
  select_dev(2);
  type_label("right bench");
  {
    DeviceListGuard guard(device_list_mutex());
    link_list_n(evk_link, 2)->chip_index = 2;
    link_list_n(evk_link, 2)->mdl_checked = 1;
  }
  select_dev(1);
  EvkLink dev2 = node_at(evk_link, 1);
  ASSERT_EQ(command_target(), target_of(1, dev2.device));

  ASSERT_TRUE(usb_sim_unplug(bed, 1, dev2.device));
  ASSERT_TRUE(wait_devices(2));
  EXPECT_EQ(checked_position(), 0);
  EXPECT_EQ(home.dev_index, 0);
  EXPECT_EQ(command_target(), target_of(1, dev1.device));
  EXPECT_EQ(entry_text(), "left bench");
  EXPECT_EQ(title(), "Vantor ZON(left bench)");
  EvkLink moved = node_at(evk_link, 1);
  EXPECT_EQ(moved.bus, 2u);  // the former Dev3
  EXPECT_STREQ(moved.label, "right bench");
  EXPECT_EQ(moved.chip_index, 2);
  EXPECT_EQ(moved.mdl_checked, 1u);

  // The departed device comes back: a later rebuild selects it again.
  ASSERT_TRUE(usb_sim_plug_file(bed, usb_file(dev2.pid == 0x4a61 ? "evk_4a61" : "evk_4a70").c_str()));
  ASSERT_TRUE(wait_devices(3));
  EXPECT_EQ(checked_position(), 2);
  EXPECT_EQ(command_target(), target_of(1, dev2.device));
}

TEST_F(DeviceMenu, AddingAnUnknownKindByHandMakesItTheLastDev) {
  start({"evk_4a61", "unknown_pid"});
  ASSERT_TRUE(wait_devices(1));
  gtk_combo_box_set_active(GTK_COMBO_BOX(home.chip_combo), 3);

  std::vector<MenuEntry> others = add_device_menu();
  ASSERT_EQ(labels_of(others), (std::vector<std::string>{"vid:2e51 pid:4a99 Vantor Prob"}));
  EXPECT_EQ(others[0].tooltip, "bus:1 device:11");
  gtk_menu_item_activate(GTK_MENU_ITEM(others[0].widget));
  ASSERT_TRUE(wait_devices(2));
  EXPECT_EQ(evk_identity_count(), 4);

  select_dev(1);
  EXPECT_EQ(entry_text(), " Not obtained");
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(home.chip_combo)), 0);
  EXPECT_EQ(command_target(), target_of(1, 11));

  // Chosen again: nothing changes.
  gtk_menu_item_activate(GTK_MENU_ITEM(add_device_menu()[0].widget));
  pump();
  EXPECT_EQ(evk_count(), 2);

  // The next pass sorts it among the EVKs for good; it keeps its node.
  int passes = usb_scan_passes_done();
  plug(bed, "evk_4a70");
  ASSERT_TRUE(wait_gui([&] { return usb_scan_passes_done() > passes; }));
  ASSERT_TRUE(wait_devices(3));
  EXPECT_STREQ(node_at(evk_link, 1).product, " Not obtained");
  EXPECT_FALSE(listed(else_evk_link, 1, 11));
  EXPECT_EQ(checked_position(), 1);
}

TEST_F(DeviceMenu, LabelsAreCutAndNullOrEmptyShowInTheTitle) {
  start({"evk_4a61"});
  ASSERT_TRUE(wait_devices(1));
  std::string seventy = std::string(60, 'L') + "0123456789";
  dialog_texts.clear();
  type_label(seventy.c_str());
  ASSERT_EQ(dialog_texts.size(), 1u);
  EXPECT_EQ(dialog_texts[0], "set usb label " + seventy + " successfully.\n");
  EXPECT_EQ(std::string(node_at(evk_link, 0).label), seventy.substr(0, 63));
  EXPECT_EQ(title(), "Vantor ZON(" + seventy.substr(0, 63) + ")");

  // 40 two-byte characters do not fit 63 bytes: 31 of them are kept whole.
  std::string accented, kept;
  for (int i = 0; i < 40; ++i) accented += "\xc3\xa9";
  kept = accented.substr(0, 62);
  type_label(accented.c_str());
  EXPECT_EQ(std::string(node_at(evk_link, 0).label), kept);
  EXPECT_EQ(title(), "Vantor ZON(" + kept + ")");
  EXPECT_EQ(entry_text(), accented) << "the entry keeps what was typed";

  type_label("%d %s");
  EXPECT_EQ(dialog_texts.back(), "set usb label %d %s successfully.\n");
  type_label("null");
  EXPECT_EQ(title(), "Vantor ZON(Vantor EVK)");
  select_dev(0);
  EXPECT_EQ(entry_text(), "Vantor EVK");
  type_label("");
  EXPECT_EQ(title(), "Vantor ZON()");
}

TEST_F(DeviceMenu, MoreThanTenEvksFillTheTenSlotsAndSayHowManyMore) {
  ::testing::internal::CaptureStdout();
  start({});
  for (unsigned i = 0; i < 12; ++i) {
    UsbSimDevice dev{3, 20 + i, 0x2e51, 0x4a61, "Vantor EVK", true};
    ASSERT_TRUE(usb_sim_plug(bed, dev));
  }
  ASSERT_TRUE(wait_devices(10));
  ASSERT_TRUE(wait_gui([] { return evk_count() == 12; }));
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> labels = device_menu_labels();
  ASSERT_EQ(labels.size(), 13u);
  EXPECT_EQ(labels[9], "Dev10");
  EXPECT_EQ(labels[10], "2 more devices not listed");
  EXPECT_FALSE(device_menu()[10].sensitive);
  EXPECT_NE(out.find("Only the first 10 of 12 devices are listed in the device menu"), std::string::npos);

  select_dev(9);
  EvkLink tenth = node_at(evk_link, 9);
  EXPECT_EQ(command_target(), target_of(3, tenth.device));
  // A rebuild keeps the tenth selected.
  home.dev_list_changed = 1;
  ASSERT_TRUE(wait_gui([] { return home.dev_list_changed.load() == 0; }));
  pump();
  EXPECT_EQ(checked_position(), 9);
}

TEST_F(DeviceMenu, ASixthKindIsRefusedWithADialog) {
  start({"evk_4a61"});
  for (unsigned i = 0; i < 3; ++i) {
    UsbSimDevice dev{1, 40 + i, 0x2e51, 0x4a91 + i, "Vantor Probe", true};
    ASSERT_TRUE(usb_sim_plug(bed, dev));
  }
  ASSERT_TRUE(wait_gui([] { return else_count() == 3; }));
  dialog_texts.clear();
  for (const char *kind : {"pid:4a91", "pid:4a92", "pid:4a93"}) {
    for (const MenuEntry &e : add_device_menu()) {
      if (e.label.find(kind) != std::string::npos) gtk_menu_item_activate(GTK_MENU_ITEM(e.widget));
    }
    pump();
  }
  ASSERT_TRUE(wait_devices(3));  // the EVK and two hand-added kinds
  ASSERT_EQ(dialog_texts.size(), 1u);
  EXPECT_NE(dialog_texts[0].find("Cannot add vid:2e51 pid:4a93"), std::string::npos) << dialog_texts[0];
  EXPECT_EQ(evk_identity_count(), EVK_IDENTITY_CAP);
  EXPECT_FALSE(listed(evk_link, 1, 42));

  // The next pass keeps the two accepted kinds among the EVKs.
  int passes = usb_scan_passes_done();
  plug(bed, "evk_4a70");
  ASSERT_TRUE(wait_gui([&] { return usb_scan_passes_done() > passes; }));
  EXPECT_EQ(evk_count(), 4);
  EXPECT_TRUE(listed(else_evk_link, 1, 42));
  EXPECT_FALSE(listed(else_evk_link, 1, 40));
}

// The mode combo and the words sent always agree. A pass that changes the
// EVKs sets the mode they call for and the log says why, once; a mode chosen
// by hand stays until the EVKs change.
TEST_F(DeviceMenu, ConnectionModeFollowsTheEvksAndAHandChoiceSticks) {
  start({"evk_4a70"});
  ASSERT_TRUE(wait_devices(1));
  ASSERT_TRUE(wait_gui([] { return mode_shown() == "usb"; }));
  EXPECT_TRUE(sends_usb());
  EXPECT_EQ(mode_notes_in_log(), 1u);
  unsigned chip_on_usb = node_at(evk_link, 0).device;

  gtk_combo_box_set_active(GTK_COMBO_BOX(home.mode_combo), 0);  // the user picks evk
  EXPECT_FALSE(sends_usb());

  // Another device of the vendor: a pass runs, the EVKs stay the same.
  int passes = usb_scan_passes_done();
  plug(bed, "unknown_pid");
  ASSERT_TRUE(wait_gui([&] { return usb_scan_passes_done() > passes; }));
  home.dev_list_changed = 1;  // let the menu timer run as after any pass
  ASSERT_TRUE(wait_gui([] { return home.dev_list_changed.load() == 0; }));
  EXPECT_EQ(mode_shown(), "evk");
  EXPECT_FALSE(sends_usb()) << "the words follow the combo, not the pass";

  // The chip on USB leaves (no EVK: the mode stays) and comes back.
  ASSERT_TRUE(usb_sim_unplug(bed, 1, chip_on_usb));
  ASSERT_TRUE(wait_devices(0));
  EXPECT_EQ(mode_shown(), "evk");
  plug(bed, "evk_4a70");
  ASSERT_TRUE(wait_devices(1));
  ASSERT_TRUE(wait_gui([] { return mode_shown() == "usb"; }));
  EXPECT_TRUE(sends_usb());
  EXPECT_EQ(mode_notes_in_log(), 2u);
}

// A rebuild while a command of the tool runs must not mark it finished.
TEST_F(DeviceMenu, RebuildDuringACommandLeavesItsProgressAlone) {
  start({"evk_4a61"});
  ASSERT_TRUE(wait_devices(1));
  home.child_pid = 4242;  // a command is running
  home.progress_state = PROGRESS_RUNNING;
  home.controls_state = CONTROLS_DONE;
  home.dev_list_changed = 1;
  ASSERT_TRUE(wait_gui([] { return home.dev_list_changed.load() == 0; }));
  EXPECT_EQ(home.progress_state.load(), PROGRESS_RUNNING);
  home.child_pid = 0;
  home.dev_list_changed = 1;
  ASSERT_TRUE(wait_gui([] { return home.progress_state.load() != PROGRESS_RUNNING; }));
}

// Devices added by hand are not counted in evk_num; choosing one of them must
// survive the next rebuild, with the checked item and the target agreeing.
TEST_F(DeviceMenu, AHandAddedChoiceSurvivesARebuild) {
  start({"unknown_pid", "unknown_pid_twin"});
  ASSERT_TRUE(wait_gui([] { return else_count() == 2; }));
  for (int i = 0; i < 2; ++i) {
    gtk_menu_item_activate(GTK_MENU_ITEM(add_device_menu()[static_cast<size_t>(i)].widget));
    ASSERT_TRUE(wait_devices(i + 1));
  }
  // evk_num counts identities seen by a hot-plug pass; it never covers Dev2 here.
  EXPECT_LT(usb_scan_evk_count(), 2);
  select_dev(1);
  EvkLink chosen = node_at(evk_link, 1);
  home.dev_list_changed = 1;
  ASSERT_TRUE(wait_gui([] { return home.dev_list_changed.load() == 0; }));
  pump();
  EXPECT_EQ(checked_position(), 1);
  EXPECT_EQ(command_target(), target_of(1, chosen.device));
}

}  // namespace

namespace {

// Passes free nodes while the window rebuilds the menu, selects, labels and
// builds commands; under the sanitizers this shows that the window never
// touches a freed node.
TEST_F(DeviceMenu, PlugChurnWhileTheWindowReadsTheList) {
  start({"evk_4a61"});
  ASSERT_TRUE(wait_devices(1));
  for (int round = 0; round < 15; ++round) {
    plug(bed, "evk_4a62");
    for (int i = 0; i < 5; ++i) {
      home.dev_list_changed = 1;
      widget_device_timercb(nullptr);
      if (home.dev_menuitems[1] != nullptr) select_dev(1);
      g_strfreev(set_cmd("/opt/zon", "reset", nullptr));
      pump();
    }
    // The simulated bus cannot fail a request to a device pulled out in the
    // middle of it (a kernel answers ENODEV, the simulation aborts), so the
    // device goes only once the pass that found it has ended.
    ASSERT_TRUE(wait_gui([] { return usb_scan_evk_count() == 2; }));
    ASSERT_TRUE(usb_sim_unplug(bed, 2, 3));
    for (int i = 0; i < 5; ++i) {
      home.dev_list_changed = 1;
      widget_device_timercb(nullptr);
      type_label("churn");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ASSERT_TRUE(wait_gui([] { return evk_count() == 1 && home.dev_list_changed.load() == 0; }));
  home.dev_list_changed = 1;
  ASSERT_TRUE(wait_gui([] { return home.dev_list_changed.load() == 0; }));
  pump();
  EXPECT_EQ(device_menu_labels(), (std::vector<std::string>{"Dev1", "---", "Add device"}));
  EXPECT_EQ(command_target(), target_of(1, 7));
}

}  // namespace
