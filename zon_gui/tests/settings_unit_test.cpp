// The settings file without a window: where it lives, its text, reading
// bad files, and a save that replaces the file whole.
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "listing.h"
#include "menus.h"
#include "settings.h"
#include "settings_file.h"
#include "app_state.h"
#include "bounded_text.h"

namespace {

class TempDir {
 public:
  TempDir() {
    gchar *dir = g_dir_make_tmp("zon_settings_XXXXXX", nullptr);
    path_ = dir;
    g_free(dir);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

void write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string user_file(const TempDir &user) { return user.file("zon_gui/app_config.ini"); }

TEST(SettingsPaths, TheExecutablesDirectoryDecidesWhileItIsWritable) {
  TempDir exe, user;
  std::string beside = exe.file("app_config.ini");
  struct Case {
    const char *what;
    bool writable, beside_exists, user_exists;
    std::string load, save;
  } cases[] = {
      {"writable, first run", true, false, false, beside, beside},
      {"writable, even with a user file", true, true, true, beside, beside},
      {"read-only, first run", false, false, false, user_file(user), user_file(user)},
      {"read-only, a file beside is still read", false, true, false, beside, user_file(user)},
      {"read-only, the user's file wins once saved", false, true, true, user_file(user),
       user_file(user)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_unlink(beside.c_str());
    g_unlink(user_file(user).c_str());
    if (c.beside_exists) write(beside, "[History]\n");
    if (c.user_exists) {
      g_mkdir_with_parents(user.file("zon_gui").c_str(), 0700);
      write(user_file(user), "[History]\n");
    }
    SettingsPaths paths = settings_paths(beside, user.path(), c.writable);
    EXPECT_EQ(paths.load, c.load);
    EXPECT_EQ(paths.save, c.save);
  }
}

TEST(SettingsPaths, WritableMeansFilesCanBeCreated) {
  TempDir dir;
  EXPECT_TRUE(settings_dir_writable(dir.path()));
  EXPECT_FALSE(settings_dir_writable(dir.file("missing")));
  // A read-only mount refuses even root; /proc is one everywhere.
  EXPECT_FALSE(settings_dir_writable("/proc/self"));
}

TEST(SettingsText, KeysInOrderAndEmptyPathsLeftOut) {
  SettingsValues values;
  values.chip = "RM7";
  values.stora = "sram";
  values.addr = "0xc0000000";
  values.num = "512";
  values.lst = "";
  values.download_bin_path = "/a/fw.bin";
  EXPECT_EQ(settings_to_text(values),
            "[History]\nchip=RM7\nstora=sram\naddr=0xc0000000\nnum=512\n"
            "download_bin_path=/a/fw.bin\n");

  values.lst = "/a/fw.lst";
  SettingsValues back;
  std::string error;
  ASSERT_TRUE(settings_parse(settings_to_text(values), &back, &error)) << error;
  EXPECT_TRUE(back.has_history);
  EXPECT_EQ(back.chip, values.chip);
  EXPECT_EQ(back.stora, values.stora);
  EXPECT_EQ(back.addr, values.addr);
  EXPECT_EQ(back.num, values.num);
  EXPECT_EQ(back.lst, values.lst);
  EXPECT_EQ(back.download_bin_path, values.download_bin_path);
}

// The multi-device download's "unlock first" switch is kept as a boolean
// key of its own, written only once it was set; a value that is no
// boolean reads as no value.
TEST(SettingsText, TheUnlockFirstSwitchComesBackAsItWasLeft) {
  SettingsValues values;
  EXPECT_EQ(settings_to_text(values).find("mdl_unlock_first"), std::string::npos);
  for (bool on : {true, false}) {
    values.mdl_unlock_first = on;
    std::string text = settings_to_text(values);
    EXPECT_NE(text.find(std::string("\nmdl_unlock_first=") + (on ? "true" : "false") + "\n"),
              std::string::npos)
        << text;
    SettingsValues back;
    std::string error;
    ASSERT_TRUE(settings_parse(text, &back, &error)) << error;
    EXPECT_EQ(back.mdl_unlock_first, std::optional<bool>(on));
  }
  SettingsValues back;
  std::string error;
  ASSERT_TRUE(settings_parse("[History]\nmdl_unlock_first=perhaps\n", &back, &error));
  EXPECT_FALSE(back.mdl_unlock_first.has_value());
  ASSERT_TRUE(settings_parse("[History]\nchip=RM7\n", &back, &error));
  EXPECT_FALSE(back.mdl_unlock_first.has_value());
}

TEST(SettingsText, PathsWithBlanksBackslashesAndNonAsciiComeBackWhole) {
  SettingsValues values;
  values.download_bin_path = " /tmp/my fw\\v2/\xc3\xa9t\xc3\xa9.bin ";
  values.lst = "/tmp/a;b#c=d.lst";
  SettingsValues back;
  std::string error;
  ASSERT_TRUE(settings_parse(settings_to_text(values), &back, &error)) << error;
  EXPECT_EQ(back.download_bin_path, values.download_bin_path);
  EXPECT_EQ(back.lst, values.lst);

  // File names in another encoding than UTF-8 (Latin-1 here), with the
  // characters the key file escapes: the bytes come back as they were.
  values.download_bin_path = "/tmp/caf\xe9\tx\\ y\n.bin";
  values.lst = " /tmp/\xff\xfe.lst";
  ASSERT_TRUE(settings_parse(settings_to_text(values), &back, &error)) << error;
  EXPECT_EQ(back.download_bin_path, values.download_bin_path);
  EXPECT_EQ(back.lst, values.lst);
}

TEST(SettingsText, WhatAFileLacksReadsAsNoValue) {
  struct Case {
    const char *what, *text;
    bool ok, history, has_num;
  } cases[] = {
      {"empty file", "", true, false, false},
      {"another group only", "[Other]\nchip=RM7\n", true, false, false},
      {"hand-edited, no num", "[History]\nchip=RM7\naddr=0x10\n", true, true, false},
      {"garbage", "\x01\x02 this is not a key file\n=\n[[[", false, false, false},
      {"key before any group", "chip=RM7\n", false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SettingsValues out;
    out.num = "stale";
    std::string error;
    EXPECT_EQ(settings_parse(c.text, &out, &error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(out.has_history, c.history);
    EXPECT_EQ(out.num.has_value(), c.has_num);
    EXPECT_FALSE(out.stora.has_value());
  }
}

TEST(SettingsFile, UnreadablePlacesAreReportedWithTheirReason) {
  TempDir dir;
  g_mkdir(dir.file("app_config.ini").c_str(), 0755);
  SettingsValues out;
  std::string error;
  EXPECT_FALSE(settings_read_file(dir.file("app_config.ini"), &out, &error));
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
  EXPECT_FALSE(settings_read_file(dir.file("missing.ini"), &out, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(SettingsFile, SaveCreatesTheUsersDirectory) {
  TempDir user;
  SettingsValues values;
  values.chip = "QN41";
  std::string error;
  ASSERT_TRUE(settings_write_file(user_file(user), values, &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(user.file("zon_gui").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  SettingsValues back;
  ASSERT_TRUE(settings_read_file(user_file(user), &back, &error)) << error;
  EXPECT_EQ(back.chip, "QN41");
}

// A save that rewrote the file in place would change what every name of
// the file sees, and a crash in between would leave it half written. A
// second hard link to the old file shows that the old file is never
// touched: the new text arrives under the name by a rename.
TEST(SettingsFile, SaveReplacesTheFileByRenameLeavingTheOldOneWhole) {
  TempDir dir;
  std::string path = dir.file("app_config.ini"), old_link = dir.file("old_copy.ini");
  std::string old_text = "[History]\nchip=QN40\nstora=flash\naddr=0x0000\nnum=16\n";
  write(path, old_text);
  ASSERT_EQ(link(path.c_str(), old_link.c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  SettingsValues values;
  values.chip = "SK05";
  values.num = "4k";
  std::string error;
  ASSERT_TRUE(settings_write_file(path, values, &error)) << error;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read(old_link), old_text);
  EXPECT_NE(read(path).find("chip=SK05"), std::string::npos);

  // Nothing but the two names is left in the directory (no temporary file).
  GDir *listing = g_dir_open(dir.path().c_str(), 0, nullptr);
  int entries = 0;
  while (g_dir_read_name(listing) != nullptr) ++entries;
  g_dir_close(listing);
  EXPECT_EQ(entries, 2);
}

TEST(SettingsFile, AFailedSaveReportsAndLeavesWhatWasThere) {
  TempDir dir;
  // A directory where the file should be: the rename cannot replace it.
  std::string path = dir.file("app_config.ini");
  g_mkdir(path.c_str(), 0755);
  write(path + "/keep", "x");
  SettingsValues values;
  values.chip = "QN42";
  std::string error;
  EXPECT_FALSE(settings_write_file(path, values, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read(path + "/keep"), "x");
  // A directory that cannot be created (its parent is a file).
  write(dir.file("plain"), "y");
  EXPECT_FALSE(settings_write_file(dir.file("plain/zon_gui/app_config.ini"), values, &error));
  EXPECT_EQ(read(dir.file("plain")), "y");
}

// The history's place is set by hand in the file; the window has no
// control for it, so its save must not lose it.
TEST(SettingsFile, TheHistoryKeyIsReadAndSurvivesTheWindowsSave) {
  TempDir dir;
  std::string path = dir.file("app_config.ini");
  write(path, "[History]\nchip=QN40\nstora=flash\naddr=0x0\nnum=16\n"
              "history=postgresql://lab-db/burns\n");
  SettingsValues read_back;
  std::string error;
  ASSERT_TRUE(settings_read_file(path, &read_back, &error)) << error;
  EXPECT_EQ(read_back.history, "postgresql://lab-db/burns");

  app_state_init();
  file_path.PATH_APP_CONFIG = path;
  copy_text(widget_params.chip, "RM7");
  config_save();
  ASSERT_TRUE(settings_read_file(path, &read_back, &error)) << error;
  EXPECT_EQ(read_back.chip, "RM7");
  EXPECT_EQ(read_back.history, "postgresql://lab-db/burns");
  // Without the key, none is written.
  write(path, "[History]\nchip=QN40\n");
  config_save();
  EXPECT_EQ(read(path).find("history="), std::string::npos) << read(path);
}

TEST(ListingRules, OnlyALowerCaseBinEndingHasAListing) {
  EXPECT_EQ(lst_candidate_for_image("/a/fw.bin"), "/a/fw.lst");
  EXPECT_EQ(lst_candidate_for_image("/a/fw.BIN"), "");
  EXPECT_EQ(lst_candidate_for_image("/a/app.txt"), "");
  EXPECT_EQ(lst_candidate_for_image(".bin"), ".lst");
  EXPECT_TRUE(lst_has_listing_ending("/a/fw.lst"));
  EXPECT_FALSE(lst_has_listing_ending("/a/fw.LST"));
  EXPECT_FALSE(lst_has_listing_ending(nullptr));
}

TEST(UserGuide, LiesInTheDocDirectoryBesideTheExecutable) {
  EXPECT_EQ(user_guide_path("/opt/zon/zon"), "/opt/zon/doc/index.html");
  EXPECT_EQ(user_guide_path("/usr/lib/zon_gui/zon"), "/usr/lib/zon_gui/doc/index.html");
}

}  // namespace
