// Chip and size tables, the sensitivity table, and the start-up helpers that
// need no window: install paths and the download argument.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app_state.h"
#include "chip_table.h"
#include "startup.h"

// Pins the fixed tables of the shell and the helpers that run before a window exists. Chip and
// size names are looked up by exact text, and a chip's row number together with a mode selects
// which controls are sensitive. The install paths are derived from the executable's own path, and
// a single readable file on the command line is stored in the global state as the image to
// download. Those argument tests change home and widget_params, so their fixture calls
// app_state_init first.
TEST(ChipTable, OffersTheTwentyTwoChipsInComboOrder) {
  EXPECT_STREQ(mcu_configs[0].name, "QN40");
  EXPECT_STREQ(mcu_configs[5].name, "RM7");
  EXPECT_STREQ(mcu_configs[21].name, "SK08_i");
  EXPECT_STREQ(mcu_configs[2].addr, "0000000");
  EXPECT_STREQ(mcu_configs[5].addr, "0xc0000000");
  EXPECT_STREQ(mcu_configs[3].sws, "b010b010");
}

TEST(ChipTable, LooksUpWholeCaseSensitiveNames) {
  struct Case {
    const char *name;
    int row;  // -1: not found
  } cases[] = {
      {"QN40", 0}, {"QN42", 2},    {"RM7", 5},   {"RM7_LV", 6}, {"SK08_i", 21},
      {"qn40", -1}, {"QN4", -1},   {"QN400", -1}, {"", -1},
      // Stored after the offered rows, never found.
      {"SK08_e", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const McuConfig *row = get_mcu_config(c.name);
    if (c.row < 0) {
      EXPECT_EQ(row, nullptr);
      // An unknown name gives 0, which is also the row of QN40. Code that must tell the two apart
      // has to ask get_mcu_config, which returns null.
      EXPECT_EQ(get_mcu_config_by_index(c.name), 0);
    } else {
      ASSERT_NE(row, nullptr);
      // The pointer must refer to the table row itself, not to a copy with equal content.
      EXPECT_EQ(row, &mcu_configs[c.row]);
      EXPECT_EQ(get_mcu_config_by_index(c.name), c.row);
    }
  }
  EXPECT_EQ(get_mcu_config(nullptr), nullptr);
  EXPECT_EQ(get_mcu_config_by_index(nullptr), 0);
}

TEST(ChipTable, SizeChoicesAndTheirPositions) {
  const char *expected[] = {"16", "256", "4k", "1024k", "2048k", "4096k"};
  // The loop runs to UI_NUM_COUNT, so `expected` needs an entry for each size in the table.
  for (int i = 0; i < UI_NUM_COUNT; ++i) {
    EXPECT_STREQ(UI_num[i], expected[i]);
    EXPECT_EQ(get_UI_num_index(expected[i]), i);
  }
  EXPECT_EQ(get_UI_num_index("512"), -1);
  EXPECT_EQ(get_UI_num_index("4K"), -1);
  EXPECT_EQ(get_UI_num_index(""), -1);
  EXPECT_EQ(get_UI_num_index(nullptr), -1);
}

// Turns a control mask into readable text: a set bit means sensitive, and the names of the clear
// bits are joined with blanks in bit order. If bits 0 and 2 alone were clear, the result would be
// control_ids[0], a blank and control_ids[2].
static std::string insensitive_controls(int chip, int mode) {
  unsigned mask = 0;
  if (!control_mask(chip, mode, &mask)) return "refused";
  std::string off;
  for (int bit = 0; bit < CONTROL_COUNT; ++bit) {
    if (!(mask & (1u << bit))) off += std::string(off.empty() ? "" : " ") + control_ids[bit];
  }
  return off;
}

TEST(ControlTable, InsensitiveControlsByChipAndMode) {
  EXPECT_EQ(insensitive_controls(0, 0), "start_btn start_entry box_debug1");
  EXPECT_EQ(insensitive_controls(4, 0), "start_btn start_entry box_debug1");
  EXPECT_EQ(insensitive_controls(5, 0), "stall_btn stall_entry box_debug1 box_debug2");
  EXPECT_EQ(insensitive_controls(2, 1),
            "sws_btn sws_value box_cmd active_btn box_debug1 box_debug2 box_debug3 box_cmd1");
  EXPECT_EQ(insensitive_controls(5, 1),
            "sws_btn sws_value box_cmd active_btn box_debug1 box_debug2 box_debug3 box_cmd1");
  EXPECT_EQ(insensitive_controls(3, 1), "sws_btn sws_value active_btn start_btn start_entry box_debug1");
  // An empty text means that every control is sensitive, which differs from "refused", where no
  // mask was produced.
  EXPECT_EQ(insensitive_controls(6, 0), "");
  EXPECT_EQ(insensitive_controls(21, 1), "");
  EXPECT_EQ(insensitive_controls(0, 2), "refused");
  EXPECT_EQ(insensitive_controls(0, -1), "refused");
  EXPECT_EQ(insensitive_controls(-1, 0), "refused");
}

TEST(InstallPaths, DerivedFromTheExecutablesDirectory) {
  FilePaths paths;
  ASSERT_EQ(fill_install_paths(&paths, "/opt/vantor/zon_gui"), 0);
  EXPECT_EQ(paths.PATH_APP_CONFIG, "/opt/vantor/app_config.ini");
  EXPECT_EQ(paths.PATH_TOOL, "/opt/vantor/zon");
  EXPECT_EQ(paths.PATH_UI, "/opt/vantor/zon_gui.glade");
  EXPECT_EQ(paths.PATH_ICON, "/opt/vantor/icon/vantor_zon48.ico");
  EXPECT_EQ(paths.PATH_ICON_DIR, "/opt/vantor/icon");
}

TEST(InstallPaths, AnyLengthIsKeptWhole) {
  FilePaths paths;
  EXPECT_EQ(fill_install_paths(nullptr, "/x/zon_gui"), -1);
  EXPECT_EQ(fill_install_paths(&paths, nullptr), -1);
  EXPECT_EQ(get_cmd_config_path(nullptr), -1);

  // A single name of 3000 characters cannot exist on Linux, so success here shows that the paths
  // are joined as text without looking at the disk, and that no fixed buffer cuts them.
  std::string dir = "/" + std::string(3000, 'd');
  ASSERT_EQ(fill_install_paths(&paths, (dir + "/zon_gui").c_str()), 0);
  EXPECT_EQ(paths.PATH_ICON, dir + "/icon/vantor_zon48.ico");
  EXPECT_EQ(paths.PATH_TOOL, dir + "/zon");
}

TEST(InstallPaths, ReadsTheRunningExecutable) {
  FilePaths paths;
  ASSERT_EQ(get_cmd_config_path(&paths), 0);
  // The expected directory is read from the kernel's link to the running test program, so the test
  // holds wherever it is built.
  gchar *exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar *dir = g_path_get_dirname(exe);
  EXPECT_EQ(std::string(paths.PATH_TOOL), std::string(dir) + "/zon");
  g_free(dir);
  g_free(exe);
}

// Provides an existing, readable file, which the accepted case needs, and resets the global state
// so that each test starts with no image selected.
class DownloadArgument : public ::testing::Test {
 protected:
  void SetUp() override {
    app_state_init();
    // A writable array, because g_mkstemp replaces the X characters in place with the name it
    // created.
    char name[] = "/tmp/zon_arg_XXXXXX";
    int fd = g_mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the name is needed; the empty file stays on disk until TearDown removes it.
    close(fd);
    file_ = name;
  }
  void TearDown() override { remove(file_.c_str()); }
  std::string file_;
};

TEST_F(DownloadArgument, OneReadableFileIsPreselected) {
  char prog[] = "zon_gui";
  char *argv[] = {prog, file_.data(), nullptr};
  EXPECT_EQ(take_download_argument(2, argv), 1);
  EXPECT_EQ(home.bin_path_from_args, 1);
  EXPECT_EQ(std::string(widget_params.bin_path), file_);
}

TEST_F(DownloadArgument, OtherArgumentsAreIgnored) {
  char prog[] = "zon_gui";
  char missing[] = "/tmp/zon_no_such_file/fw.bin";
  // 1105 characters in all, with a last component longer than Linux file systems allow, so it can
  // never name a real file.
  std::string long_path = "/tmp/" + std::string(1100, 'a');
  char *none[] = {prog, nullptr};
  char *two[] = {prog, file_.data(), file_.data(), nullptr};
  char *absent[] = {prog, missing, nullptr};
  char *too_long[] = {prog, long_path.data(), nullptr};
  EXPECT_EQ(take_download_argument(1, none), 0);
  EXPECT_EQ(take_download_argument(3, two), 0);
  EXPECT_EQ(take_download_argument(2, absent), 0);
  EXPECT_EQ(take_download_argument(2, too_long), 0);
  // Checked once after all four calls, so a trace left by any of them fails the test.
  EXPECT_EQ(home.bin_path_from_args, 0);
  EXPECT_EQ(widget_params.bin_path, "");
}

TEST(PathAccess, ReadableFilesOnly) {
  EXPECT_EQ(test_path_access("/proc/self/exe"), 1);
  // Failure is -1, which counts as true in a condition, so callers have to compare the result with
  // 1.
  EXPECT_EQ(test_path_access("/tmp/zon_no_such_file"), -1);
  EXPECT_EQ(test_path_access(nullptr), -1);
}
