// The keyboard's rules without a window: the mnemonics of the main
// window's UI definition (no key shared, every button with one wherever a
// letter of it is free) and the command line's history with its file.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command_history.h"
#include "ui_mnemonics.h"

namespace {

// A file that cannot be read gives an empty string, just as an empty file does, so callers cannot
// tell the two apart here. The length is passed on, so the copy does not stop at a zero byte.
std::string read_text(const char *path) {
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &data, &length, nullptr)) return "";
  std::string text(data, length);
  g_free(data);
  return text;
}

std::vector<UiLabel> main_window_labels() {
  std::vector<UiLabel> labels;
  std::string error;
  // EXPECT and not ASSERT, because a fatal gtest assertion needs a function that returns void.
  // After a failed parse the callers still run, and their own lower bounds on the counts catch a
  // list that is too short.
  EXPECT_TRUE(ui_labels(read_text(ZON_TEST_GLADE), &labels, &error)) << error;
  return labels;
}

// --- mnemonics ---

TEST(Mnemonics, KeysAreReadAsGtkReadsThem) {
  EXPECT_EQ(mnemonic_key("_Read"), U'r');
  EXPECT_EQ(mnemonic_key("Down_load"), U'l');
  // The doubled underline is skipped as one character of text and the search goes on, so the key
  // comes from the single underline before c.
  EXPECT_EQ(mnemonic_key("a__b_c"), U'c') << "a doubled underline is a plain one";
  EXPECT_EQ(mnemonic_key("no key"), 0u);
  EXPECT_EQ(mnemonic_key("trailing_"), 0u);
  // The bytes C3 89 are one capital letter in UTF-8 and the expected key is its small form,
  // U+00E9. A key is thus a whole code point, not a byte.
  EXPECT_EQ(mnemonic_key("_\xc3\x89t\xc3\xa9"), U'\u00e9') << "lower-cased, not only ASCII";
}

TEST(Mnemonics, TwoControlsWithOneKeyAreFoundAndALabelWithoutUnderlinesHasNone) {
  // The property is spelled once with a hyphen and once with an underscore, and both must count or
  // the clash on m is missed. The button lacks the property altogether.
  const std::string ui = R"(<interface>
    <object class="GtkLabel" id="mode_label"><property name="label">_Mode</property>
      <property name="use-underline">True</property></object>
    <object class="GtkLabel" id="input_line_label"><property name="label">Co_mmand</property>
      <property name="use_underline">True</property></object>
    <object class="GtkButton" id="plain_btn"><property name="label">_Plain</property></object>
  </interface>)";
  std::vector<UiLabel> labels;
  std::string error;
  ASSERT_TRUE(ui_labels(ui, &labels, &error)) << error;
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[2].key, 0u) << "without use-underline the underline is shown, not a key";
  // One string per shared key: the key, a colon, then the ids that use it. The underline in
  // Co_mmand stands before an m, which meets the lower-cased M of _Mode.
  EXPECT_EQ(mnemonic_clashes(labels), std::vector<std::string>{"m: mode_label input_line_label"});
  EXPECT_FALSE(ui_labels("<interface><object", &labels, &error));
  EXPECT_FALSE(error.empty());
}

// No Alt+letter of the main window reaches two controls.
TEST(Mnemonics, NoTwoControlsOfTheMainWindowShareAKey) {
  std::vector<UiLabel> labels = main_window_labels();
  // An empty list has no clashes either, so this bound keeps the test from passing on a definition
  // that gave no labels.
  ASSERT_GT(labels.size(), 20u);
  EXPECT_EQ(mnemonic_clashes(labels), std::vector<std::string>{});
}

// Every button and menu of the main window has a key, except where every
// letter of its text is another control's key already (their texts are
// fixed): those few are named here, and the test fails when a letter of
// theirs comes free or when another button loses its key.
TEST(Mnemonics, EveryButtonOfTheMainWindowHasAKeyWhereALetterIsFree) {
  std::vector<UiLabel> labels = main_window_labels();
  std::set<std::string> without;
  size_t buttons = 0;
  for (const UiLabel &label : labels) {
    bool menu = label.type == "GtkMenuItem";
    // Other labels are only passed over as candidates. free_letters still gets the full list,
    // because a letter may be taken by a control that is no button.
    if (!is_button_type(label.type) && !menu) continue;
    ++buttons;
    if (label.key != 0) continue;
    without.insert(label.id);
    EXPECT_EQ(free_letters(label, labels), "") << label.id << " could have a key";
  }
  EXPECT_GE(buttons, 20u);
  // The comparison is exact, so it fails both when a further button loses its key and when one of
  // these four gains one.
  EXPECT_EQ(without, (std::set<std::string>{"sws_btn", "step_btn", "pc_btn", "stall_btn"}));
  for (const char *id : {"read_btn", "write_btn", "erase_btn", "dl_btn", "reset_btn", "unlock_btn",
                         "auto_unlock_btn", "clear_btn", "cancel_btn", "run_btn", "pause_btn"}) {
    EXPECT_EQ(without.count(id), 0u) << id;
  }
}

// --- the command line's history ---

std::vector<std::string> walk_up(CommandHistory *history, const std::string &typed, int steps) {
  std::vector<std::string> seen;
  std::string shown;
  // The walk stops early when there is nothing older, so asking for too many steps gives just the
  // entries, newest first. The position stays in the history, and the next call goes on from
  // there.
  for (int i = 0; i < steps && command_history_older(history, typed, &shown); ++i) seen.push_back(shown);
  return seen;
}

TEST(CommandHistory, UpAndDownWalkTheEnteredCommandsAndComeBackToWhatWasTyped) {
  CommandHistory history = command_history_from({"./zon help"});
  // The blanks at both ends are trimmed before the entry is compared and stored, which is why the
  // next line counts as the same command.
  command_history_add(&history, "  ./zon RM7 rf 0 -s 16  ");
  command_history_add(&history, "./zon RM7 rf 0 -s 16");  // the same again: kept once
  command_history_add(&history, "   ");                     // nothing: not kept
  command_history_add(&history, "typo");
  EXPECT_EQ(history.entries,
            (std::vector<std::string>{"./zon help", "./zon RM7 rf 0 -s 16", "typo"}));

  EXPECT_EQ(walk_up(&history, "./zon par", 5),
            (std::vector<std::string>{"typo", "./zon RM7 rf 0 -s 16", "./zon help"}));
  std::string shown;
  // The failed step must change nothing: the position stays on the oldest entry, and the empty
  // text passed here does not replace the "./zon par" remembered when the walk began.
  EXPECT_FALSE(command_history_older(&history, "", &shown)) << "the oldest is the end";
  ASSERT_TRUE(command_history_newer(&history, &shown));
  EXPECT_EQ(shown, "./zon RM7 rf 0 -s 16");
  ASSERT_TRUE(command_history_newer(&history, &shown));
  EXPECT_EQ(shown, "typo");
  ASSERT_TRUE(command_history_newer(&history, &shown));
  EXPECT_EQ(shown, "./zon par") << "past the newest comes what was being typed";
  EXPECT_FALSE(command_history_newer(&history, &shown));

  // Two steps up end on the RM7 command. Without the reset the next step would give "./zon help"
  // instead of "typo".
  walk_up(&history, "", 2);
  command_history_reset(&history);
  EXPECT_EQ(walk_up(&history, "", 1), std::vector<std::string>{"typo"})
      << "after Escape the walk starts again at the newest";
  // The walk stands on "typo" at this point. Adding a command ends it, so the next step up gives
  // the new entry and not the one before "typo".
  command_history_add(&history, "./zon QN40 rst");
  EXPECT_EQ(walk_up(&history, "", 1), std::vector<std::string>{"./zon QN40 rst"});

  CommandHistory empty;
  EXPECT_FALSE(command_history_older(&empty, "x", &shown));
  EXPECT_FALSE(command_history_newer(&empty, &shown));
}

TEST(CommandHistory, TheFileKeepsTheNewestHundredBesideTheSettings) {
  EXPECT_EQ(command_history_path("/home/u/.config/zon_gui/app_config.ini"),
            "/home/u/.config/zon_gui/command_history");
  CommandHistory history;
  // Of the entries 0 to 129 the oldest 30 are dropped on the way through text and back, so the
  // first one kept is number 30.
  for (int i = 0; i < 130; ++i) command_history_add(&history, "./zon cmd " + std::to_string(i));
  std::vector<std::string> kept = command_history_parse(command_history_text(history));
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), "./zon cmd 30");
  EXPECT_EQ(kept.back(), "./zon cmd 129");
  // Empty lines are dropped, blanks and a carriage return are trimmed, and a last line without a
  // line end still counts.
  EXPECT_EQ(command_history_parse("a\n\n  b  \r\nc"), (std::vector<std::string>{"a", "b", "c"}));

  gchar *dir = g_dir_make_tmp("zon_history_XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  // The directory "new" does not exist yet, so saving has to create it first.
  std::string path = std::string(dir) + "/new/command_history";
  EXPECT_TRUE(command_history_load(path).empty()) << "no file: no history, no fuss";
  std::string error;
  ASSERT_TRUE(command_history_save(path, history, &error)) << error;
  EXPECT_EQ(command_history_load(path), kept);
  // A plain file stands where a directory would be needed, so the save cannot succeed and must say
  // why.
  std::string blocked = std::string(dir) + "/file";
  ASSERT_TRUE(g_file_set_contents(blocked.c_str(), "x", 1, nullptr));
  EXPECT_FALSE(command_history_save(blocked + "/command_history", history, &error));
  EXPECT_FALSE(error.empty());
  // A directory can be removed only when it is empty, so the files go before the directories that
  // hold them. The name from g_dir_make_tmp is needed to the end and is freed last.
  g_remove(path.c_str());
  g_remove((std::string(dir) + "/new").c_str());
  g_remove(blocked.c_str());
  g_remove(dir);
  g_free(dir);
}

}  // namespace
