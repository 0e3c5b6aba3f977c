// The variable viewer end to end: the real scan finds a simulated EVK on a
// simulated USB bus (umockdev), and the simulator answers as the tool with
// the example firmware's listing. A value written with an edit is read back
// by the next Refresh. Needs a display (label "gui") and the umockdev preload.
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "app_state.h"
#include "devices_sim_support.h"
#include "run/evk_claims.h"
#include "var_window_support.h"

using namespace vartest;

namespace {

int index_of(const std::vector<Row> &list, const std::string &name) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

TEST(VarSim, AnEditedValueIsReadBackByRefresh) {
  // The simulator keeps the chip's memories here; set before any thread starts.
  char state[] = "/tmp/zon-var-sim-XXXXXX";
  ASSERT_NE(mkdtemp(state), nullptr);
  g_setenv("ZON_SIM_STATE_DIR", state, TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  ASSERT_NE(devtest::start_scan_with({"evk_4a61"}), nullptr);
  ASSERT_TRUE(devtest::wait_until([] { return devtest::evk_count() == 1; }, 10000));
  file_path.PATH_TOOL = ZON_SIM_TOOL;
  widget_params.lst_path = ZON_SIM_LISTING;
  copy_text(widget_params.chip, "QN40");

  GtkWidget *viewer = open_viewer();
  ASSERT_TRUE(wait_gui([&] { return refresh_sensitive(viewer); }));
  std::vector<Row> listed = rows(viewer);
  EXPECT_EQ(status(viewer), "7 variables read from bus 1 device 7 (QN40).");
  ASSERT_EQ(listed.size(), 7u);
  int counter = index_of(listed, "g_counter");
  int buffer = index_of(listed, "g_rx_buf");
  ASSERT_GE(counter, 0);
  ASSERT_GE(buffer, 0);
  EXPECT_EQ(listed[counter], (Row{"0x00040000", "4", "00000000", "g_counter"}));
  EXPECT_FALSE(value_editable(viewer, buffer)) << "16 bytes";
  EXPECT_TRUE(value_editable(viewer, counter));

  edit_value(viewer, counter, "1234abcd");
  ASSERT_TRUE(wait_gui([&] { return refresh_sensitive(viewer); }));
  EXPECT_EQ(status(viewer), "g_counter set to 1234abcd.");
  click_refresh(viewer);
  ASSERT_TRUE(wait_gui([&] { return refresh_sensitive(viewer); }));
  EXPECT_EQ(rows(viewer)[counter].value, "1234abcd");
  EXPECT_TRUE(status_has(viewer, "7 variables read")) << status(viewer);

  gtk_widget_destroy(viewer);
  EXPECT_TRUE(wait_gui([] { return evk_claims_held() == 0; }));
  g_autofree gchar *cmd = g_strdup_printf("rm -rf '%s'", state);
  EXPECT_EQ(system(cmd), 0);
}

}  // namespace
