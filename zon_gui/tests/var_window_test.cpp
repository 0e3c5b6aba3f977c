// The variable viewer in a real window, run against a stand-in tool
// (var_fake_tool) that prints what a test's listing holds and ends as the
// test orders: opening and Refresh, the words of reads and writes, writes
// that fail, edits that are refused, a tool that hangs, a window closed
// while its read runs, two viewers at once, and no device or no listing.
// Needs a display (label "gui").
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "device_list.h"
#include "run/evk_claims.h"
#include "var_viewer/var_job.h"
#include "var_window_support.h"

using namespace vartest;

namespace {

using Words = std::vector<std::string>;

// The sizes 4, 2, 1, 16 and 0 cover both sides of the 1 to 4 byte range that can be edited. The
// first line is a count and gives no row, and the leading "cnt" of the next line is dropped, so
// five rows are expected although the count says 4.
const char kListing[] =
    "global variables: 4\n"
    "cnt 0x2a0 4 0000002a g_cnt\n"
    "0x00040004 2 00000102 g_period\n"
    "0x00040006 1 00000001 g_state\n"
    "0x00040008 16 00112233445566778899aabbccddeeff g_buf\n"
    "0x00040018 0 00000000 g_empty\n";

// Each test gets its own temporary directory with the tool, its orders, its log and a listing,
// plus two devices in the global list. The viewer takes its choices from globals (home,
// widget_params, file_path), so a test changes those to act as the main window would.
class VarWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    app_state_init();
    evk_link = evklink_init();
    add_device(1, 5);
    add_device(2, 9);
    char tmpl[] = "/tmp/zon-var-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string tool = dir_ + "/zon";
    // The link puts the tool in this test's directory, beside the fake.conf that orders() writes
    // and the args.log that runs() reads, so that tests do not see each other's orders or runs.
    ASSERT_EQ(symlink(VAR_FAKE_TOOL, tool.c_str()), 0);
    file_path.PATH_TOOL = tool.c_str();
    listing_ = dir_ + "/fw.lst";
    write_file(listing_, kListing);
    widget_params.lst_path = listing_.c_str();
    copy_text(widget_params.chip, "QN40");
    home.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Some tests set a limit of 2000 or 500 ms, and the setting outlives the fixture; setting 0
    // before each test keeps it from carrying over.
    var_job_set_time_limit_ms(0);
  }

  void TearDown() override {
    // viewer_windows() returns a set of its own, so destroying windows inside the loop does not
    // disturb the iteration.
    for (GtkWidget *w : viewer_windows()) gtk_widget_destroy(w);
    // A read killed by closing ends on the main loop: let it give the lock back.
    EXPECT_TRUE(wait_gui([] { return evk_claims_held() == 0; }));
    gtk_widget_destroy(home.main_window);
    home.main_window = nullptr;
    pump();
    g_autofree gchar *cmd = g_strdup_printf("rm -rf '%s'", dir_.c_str());
    if (system(cmd) != 0) ADD_FAILURE() << cmd;
  }

  // The first device added has index 0 and the second index 1, which is what home.dev_index
  // selects by. A failed assertion here leaves only this helper, not the test that called it.
  void add_device(uint32_t bus, uint32_t device) {
    DeviceListGuard guard(device_list_mutex());
    EvkLink *node = link_add_item(evk_link, bus, device);
    ASSERT_NE(node, nullptr);
    evk_node_fill_scanned(node, bus, device, 0x2e51, 0x4a61, "EVK");
  }

  // link_del goes by the state of the nodes, so they are marked stale first; both steps run under
  // one lock so that no other holder of it sees the list half changed.
  void remove_devices() {
    DeviceListGuard guard(device_list_mutex());
    link_mark_all(evk_link, EVK_STATE_STALE);
    link_del(evk_link);
  }

  // Replaces the whole file. The unnamed stream is closed at the end of the statement, so the text
  // is on disk before a tool started afterwards reads it.
  static void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
  }

  // Replaces earlier orders rather than adding to them, so an empty text clears them. The first
  // word of an order names the command it is for: "var" for reads, "wc" for writes.
  void orders(const std::string &text) { write_file(dir_ + "/fake.conf", text); }

  // The words of every run of the tool so far, the tool's path first.
  std::vector<Words> runs() const {
    // The log holds one line per run with the words separated by tabs, so an argument containing
    // spaces stays one word. Before the first run there is no log, the first getline fails and the
    // result is empty.
    std::vector<Words> all;
    std::ifstream log(dir_ + "/args.log");
    std::string line;
    while (std::getline(log, line)) {
      // The log line lacks the tool's path; it is put in front here so that an entry compares
      // equal to what tool() builds.
      Words words = {file_path.PATH_TOOL};
      std::istringstream fields(line);
      std::string word;
      while (std::getline(fields, word, '\t')) words.push_back(word);
      all.push_back(words);
    }
    return all;
  }

  // Opens a viewer and waits until its first read has ended.
  GtkWidget *open_and_read() {
    GtkWidget *viewer = open_viewer();
    EXPECT_TRUE(wait_gui([&] { return !status_has(viewer, "Reading..."); })) << status(viewer);
    return viewer;
  }

  // Edits row `index` and waits until the write has ended.
  void edit_and_wait(GtkWidget *viewer, int index, const char *text) {
    edit_value(viewer, index, text);
    // The button alone is not enough, as the device claim may be given back at another moment.
    // When the edit sends nothing, both conditions hold already and this returns at once.
    EXPECT_TRUE(wait_gui([&] { return refresh_sensitive(viewer) && evk_claims_held() == 0; }));
  }

  Words tool(std::initializer_list<const char *> words) const {
    Words out = {file_path.PATH_TOOL};
    out.insert(out.end(), words.begin(), words.end());
    return out;
  }

  std::string dir_;
  std::string listing_;
};

// What the viewer makes of kListing, in the same order. Addresses and values stay the text the
// tool printed, and tests use the position here as the row index.
const std::vector<Row> kRows = {
    {"0x2a0", "4", "0000002a", "g_cnt"},
    {"0x00040004", "2", "00000102", "g_period"},
    {"0x00040006", "1", "00000001", "g_state"},
    {"0x00040008", "16", "00112233445566778899aabbccddeeff", "g_buf"},
    {"0x00040018", "0", "00000000", "g_empty"},
};

TEST_F(VarWindowTest, OpeningReadsTheSelectedDeviceAndListsTheRows) {
  GtkWidget *viewer = open_viewer();
  ASSERT_NE(viewer, nullptr);
  // Nothing has run the main loop since the window opened, so the read cannot have been seen to
  // end yet and this check does not race with the tool.
  EXPECT_EQ(status(viewer), "Reading...");
  EXPECT_FALSE(refresh_sensitive(viewer));
  ASSERT_TRUE(wait_gui([&] { return !rows(viewer).empty(); }));
  EXPECT_EQ(rows(viewer), kRows);
  EXPECT_EQ(status(viewer), "5 variables read from bus 1 device 5 (QN40).");
  EXPECT_EQ(runs(), (std::vector<Words>{tool({"QN40", "var", "-i", listing_.c_str(), "-b", "1",
                                               "-d", "5"})}));
  GtkWidget *path = find_named(viewer, "var_path_label");
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(path)), listing_);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(viewer)), GTK_WINDOW(home.main_window));
  EXPECT_TRUE(wait_gui([] { return evk_claims_held() == 0; }));
  EXPECT_TRUE(refresh_sensitive(viewer));
}

TEST_F(VarWindowTest, RefreshReadsAgainWithTheCurrentChoices) {
  GtkWidget *viewer = open_and_read();
  write_file(listing_, "0x10 4 00000007 g_new\n");
  home.dev_index = 1;
  conn_mode_set("usb");
  click_refresh(viewer);
  // The old list has five rows and the new listing one, so a size of 1 shows that the second read
  // has arrived.
  ASSERT_TRUE(wait_gui([&] { return rows(viewer).size() == 1; }));
  EXPECT_EQ(rows(viewer), (std::vector<Row>{{"0x10", "4", "00000007", "g_new"}}));
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[1], tool({"QN40", "var", "-i", listing_.c_str(), "-u", "-b", "2", "-d", "9"}));
}

TEST_F(VarWindowTest, AnEditWritesItsBytesToTheDeviceAndChipTheListCameFrom) {
  GtkWidget *viewer = open_and_read();
  // The main window moves on to another device, mode and chip.
  home.dev_index = 1;
  conn_mode_set("usb");
  copy_text(widget_params.chip, "RM6");
  // Empty words mean that no run is expected. Bytes go out lowest first: 1234abcd becomes cd ab 34
  // 12. A space separates bytes, so "1 2" is 01 02, or 0102, and not 12. That case must come
  // before "beef", which changes the value it has to match.
  struct Case {
    int row;
    const char *typed;
    const char *shown;
    Words words;
  } cases[] = {
      {0, "1234abcd", "1234abcd",
       tool({"QN40", "wc", "0x2a0", "cd", "ab", "34", "12", "-s", "4", "-b", "1", "-d", "5"})},
      {1, "1 2", "00000102", {}},  // the value already shown: nothing is sent
      {1, "beef", "0000beef",
       tool({"QN40", "wc", "0x00040004", "ef", "be", "-s", "2", "-b", "1", "-d", "5"})},
      {2, "2a", "0000002a", tool({"QN40", "wc", "0x00040006", "2a", "-s", "1", "-b", "1", "-d", "5"})},
  };
  // USB mode is on by now, yet the expected words have no "-u": the connection mode, too, is the
  // one the list was read with.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    size_t before = runs().size();
    edit_and_wait(viewer, c.row, c.typed);
    EXPECT_EQ(rows(viewer)[c.row].value, c.shown);
    if (c.words.empty()) {
      EXPECT_EQ(runs().size(), before);
    } else {
      ASSERT_EQ(runs().size(), before + 1);
      EXPECT_EQ(runs().back(), c.words);
      EXPECT_TRUE(status_has(viewer, " set to " + std::string(c.shown))) << status(viewer);
    }
  }
}

TEST_F(VarWindowTest, AWriteThatDidNotHappenShowsTheOldValueAndSaysWhy) {
  struct Case {
    const char *orders;
    const char *says;
  } cases[] = {
      {"wc line [ERROR] write refused\nwc exit 1\n", "exit status 1: [ERROR] write refused"},
      {"wc signal 9\n", "killed by signal 9"},
      // A chatty tool: its 4 MiB are drained, so it ends and gives the lock back.
      {"wc chatter 4096\nwc line [ERROR] too much\nwc exit 3\n", "exit status 3: [ERROR] too much"},
  };
  GtkWidget *viewer = open_and_read();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.orders);
    orders(c.orders);
    edit_value(viewer, 0, "55");
    EXPECT_EQ(rows(viewer)[0].value, "00000055") << "shown while it is written";
    ASSERT_TRUE(wait_gui([&] { return refresh_sensitive(viewer); }));
    EXPECT_EQ(rows(viewer)[0].value, "0000002a");
    EXPECT_TRUE(status_has(viewer, "Writing g_cnt failed (" + std::string(c.says) + ")"))
        << status(viewer);
    // The next case edits the same device and would be refused as busy while this claim is still
    // held.
    EXPECT_TRUE(wait_gui([] { return evk_claims_held() == 0; }));
  }
}

TEST_F(VarWindowTest, AnEditOnABusyDeviceWritesNothingAndSaysSo) {
  GtkWidget *viewer = open_and_read();
  // A main-window command holds the device.
  ClaimId main_command = evk_claim_try(ClaimTarget::all(), ClaimUser::kMainWindow, "");
  ASSERT_NE(main_command, 0u);
  size_t before = runs().size();
  edit_value(viewer, 0, "55");
  // Checked without running the main loop: the refusal and the old value must be there as soon as
  // the edit returns.
  EXPECT_EQ(rows(viewer)[0].value, "0000002a");
  EXPECT_TRUE(status_has(viewer, "Device busy")) << status(viewer);
  EXPECT_TRUE(status_has(viewer, "nothing was written")) << status(viewer);
  EXPECT_EQ(runs().size(), before);
  evk_claim_release(main_command);
}

TEST_F(VarWindowTest, RefusedEditsSendNothingAndKeepTheValue) {
  GtkWidget *viewer = open_and_read();
  EXPECT_TRUE(value_editable(viewer, 0));
  EXPECT_FALSE(value_editable(viewer, 3)) << "16 bytes";
  EXPECT_FALSE(value_editable(viewer, 4)) << "0 bytes";
  // The edits are emitted straight at the renderer, so rows 3 and 4 reach the handler although the
  // view would not let a user edit them. 123456789 has nine digits, more than 4 bytes can hold;
  // 1234abcd needs 4 bytes, but g_period has 2.
  struct Case {
    int row;
    const char *typed;
    const char *says;
  } cases[] = {
      {3, "00", "only variables of 1 to 4 bytes"},
      {4, "1", "only variables of 1 to 4 bytes"},
      {0, "-s", "not a hexadecimal value"},
      {0, "1 -b 2", "not a hexadecimal value"},
      {0, "", "Nothing written"},
      {0, "123456789", "value too long"},
      {1, "1234abcd", "does not fit in g_period"},
  };
  size_t before = runs().size();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    edit_value(viewer, c.row, c.typed);
    EXPECT_EQ(rows(viewer)[c.row].value, kRows[c.row].value);
    EXPECT_TRUE(status_has(viewer, c.says)) << status(viewer);
  }
  pump();
  EXPECT_EQ(runs().size(), before);
  EXPECT_FALSE(evk_claims_held() != 0);
}

TEST_F(VarWindowTest, AWriteNeedsTheDeviceTheListCameFrom) {
  GtkWidget *viewer = open_and_read();
  remove_devices();
  // Another device now stands first in the list, so a write that went by position instead of bus
  // and device number would reach the wrong one.
  add_device(2, 9);
  size_t before = runs().size();
  edit_value(viewer, 0, "55");
  EXPECT_EQ(rows(viewer)[0].value, "0000002a");
  EXPECT_TRUE(status_has(viewer, "bus 1 device 5) is not attached any more")) << status(viewer);
  EXPECT_EQ(runs().size(), before);
}

TEST_F(VarWindowTest, AHangingReadLeavesTheWindowsResponsiveAndEndsAtTheTimeLimit) {
  var_job_set_time_limit_ms(2000);
  orders("var hang\n");
  // Taken before the viewer opens, so the time measured includes the whole limit. The clock counts
  // microseconds, hence 2000 * 1000 for 2000 ms.
  gint64 start = g_get_monotonic_time();
  GtkWidget *viewer = open_viewer();
  // The main loop runs while the tool hangs: an idle callback is served
  // (it notes what the viewer said then) and the main window can be shown.
  struct Seen {
    GtkWidget *viewer;
    std::string status;
  } seen{viewer, ""};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto *s = static_cast<Seen *>(data);
        s->status = status(s->viewer);
        gtk_widget_show(home.main_window);
        return G_SOURCE_REMOVE;
      },
      &seen);
  ASSERT_TRUE(wait_gui([&] { return !seen.status.empty(); }));
  EXPECT_EQ(seen.status, "Reading...");
  EXPECT_TRUE(gtk_widget_get_visible(home.main_window));

  ASSERT_TRUE(wait_gui([&] { return !status_has(viewer, "Reading..."); }));
  EXPECT_GE(g_get_monotonic_time() - start, 2000 * 1000);
  EXPECT_TRUE(status_has(viewer, "The read failed (no output for 2 s")) << status(viewer);
  EXPECT_FALSE(evk_claims_held() != 0);
  EXPECT_TRUE(refresh_sensitive(viewer));
  EXPECT_TRUE(rows(viewer).empty());
}

// The limit is on silence, not on the whole read: a large listing that is
// still printing rows when the limit has passed twice over is read whole.
TEST_F(VarWindowTest, AReadThatKeepsPrintingRowsOutlastsTheLimit) {
  var_job_set_time_limit_ms(500);
  orders("var rows 30\nvar paced 50\n");
  GtkWidget *viewer = open_viewer();
  ASSERT_TRUE(wait_gui([&] { return refresh_sensitive(viewer) && !status_has(viewer, "Reading..."); }));
  EXPECT_EQ(rows(viewer).size(), 30u) << status(viewer);
  EXPECT_TRUE(status_has(viewer, "30 variables read")) << status(viewer);
}

TEST_F(VarWindowTest, ClosingTheViewerEndsItsReadAndGivesTheLockBack) {
  orders("var hang\n");
  GtkWidget *viewer = open_viewer();
  // Waits for the tool's log entry, so that closing the window has a running process to end and
  // not one still being started.
  ASSERT_TRUE(wait_gui([&] { return runs().size() == 1; })) << "the tool has started";
  ASSERT_TRUE(evk_claims_held() != 0);
  gtk_widget_destroy(viewer);
  // Far below the 10 s limit: the read was killed, not timed out.
  EXPECT_TRUE(wait_gui([] { return evk_claims_held() == 0; }, 5000));
}

TEST_F(VarWindowTest, AFailedReadSaysWhyAndKeepsThePreviousRows) {
  GtkWidget *viewer = open_and_read();
  orders("var line [ERROR] cannot open listing\nvar exit 1\n");
  click_refresh(viewer);
  ASSERT_TRUE(wait_gui([&] { return refresh_sensitive(viewer); }));
  EXPECT_TRUE(status_has(viewer, "The read failed (exit status 1: [ERROR] cannot open listing)"))
      << status(viewer);
  EXPECT_TRUE(status_has(viewer, "The rows shown are from the previous read"));
  EXPECT_EQ(rows(viewer), kRows);

  // With the failing orders cleared, the busy device is the only thing left that can stop the next
  // read.
  orders("");
  ClaimId main_command = evk_claim_try(ClaimTarget::all(), ClaimUser::kMainWindow, "");
  ASSERT_NE(main_command, 0u);
  size_t before = runs().size();
  click_refresh(viewer);
  EXPECT_TRUE(status_has(viewer, "Device busy")) << status(viewer);
  EXPECT_EQ(rows(viewer), kRows);
  EXPECT_EQ(runs().size(), before);
  evk_claim_release(main_command);
}

TEST_F(VarWindowTest, WithoutAListingNothingIsRead) {
  widget_params.lst_path.clear();
  GtkWidget *viewer = open_viewer();
  pump();
  EXPECT_EQ(status(viewer), "please select .lst file!");
  EXPECT_TRUE(rows(viewer).empty());
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(evk_claims_held() != 0);
}

TEST_F(VarWindowTest, WithoutADeviceTheWindowOpensEmpty) {
  remove_devices();
  testing::internal::CaptureStdout();
  GtkWidget *viewer = open_viewer();
  // The capture works below stdio, so text still in the stdio buffer has to be flushed to be part
  // of it.
  fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(" No devices found ! \n"), std::string::npos) << printed;
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(viewer));
  EXPECT_TRUE(rows(viewer).empty());
  EXPECT_TRUE(status_has(viewer, "No devices found")) << status(viewer);
  EXPECT_TRUE(runs().empty());
}

TEST_F(VarWindowTest, TwoViewersEachEditTheirOwnRowsOnTheirOwnDevice) {
  GtkWidget *first = open_and_read();
  std::string second_listing = dir_ + "/other.lst";
  write_file(second_listing, "0x9000 1 00000003 g_other\n");
  widget_params.lst_path = second_listing.c_str();
  copy_text(widget_params.chip, "RM6");
  home.dev_index = 1;
  GtkWidget *second = open_and_read();
  ASSERT_EQ(rows(second), (std::vector<Row>{{"0x9000", "1", "00000003", "g_other"}}));
  ASSERT_EQ(rows(first), kRows);

  // The globals now name the second listing, chip and device, so the expected QN40 and bus 1
  // device 5 can only come from what the first viewer kept.
  edit_and_wait(first, 2, "7");
  EXPECT_EQ(runs().back(),
            tool({"QN40", "wc", "0x00040006", "07", "-s", "1", "-b", "1", "-d", "5"}));
  edit_and_wait(second, 0, "8");
  EXPECT_EQ(runs().back(), tool({"RM6", "wc", "0x9000", "08", "-s", "1", "-b", "2", "-d", "9"}));
  EXPECT_EQ(rows(first)[2].value, "00000007");
  EXPECT_EQ(rows(second)[0].value, "00000008");

  // Closing the first leaves the second whole.
  gtk_widget_destroy(first);
  pump();
  edit_and_wait(second, 0, "9");
  EXPECT_EQ(runs().back(), tool({"RM6", "wc", "0x9000", "09", "-s", "1", "-b", "2", "-d", "9"}));
  click_refresh(second);
  ASSERT_TRUE(wait_gui([&] { return refresh_sensitive(second); }));
  EXPECT_EQ(rows(second).size(), 1u);
}

TEST_F(VarWindowTest, AWriteRunsOnWhenItsWindowCloses) {
  GtkWidget *viewer = open_and_read();
  // The large output keeps the tool writing after its window is gone, so someone must still drain
  // it for the run to end. Unlike a read, which closing kills, a write is left to finish.
  orders("wc chatter 1024\n");
  edit_value(viewer, 0, "55");
  gtk_widget_destroy(viewer);
  EXPECT_TRUE(wait_gui([] { return evk_claims_held() == 0; }));
  // Word 0 is the tool's path, word 1 the chip and word 2 the command, so this shows that the last
  // run was the write.
  EXPECT_EQ(runs().back()[2], "wc");
}

}  // namespace
