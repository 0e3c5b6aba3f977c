// Batch recipes without a window: reading and writing the file (paths
// relative to the recipe's folder, names with blanks, tabs, line ends and
// non-ASCII), every refusal with the line it names, the checks of a recipe
// before it is saved, the images' SHA-256 before a batch, and the example
// recipe that ships with the simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "multi_download/recipe.h"
#include "multi_download/recipe_images.h"
#include "recipe_test_support.h"
#include "sha256.h"

namespace {

using recipetest::ScratchFolder;

// Test vectors of FIPS 180-2 (appendix B).
const char kShaOfAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kShaOfMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
const char kShaOfNothing[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string upper(const char *text) {
  gchar *up = g_ascii_strup(text, -1);
  std::string out(up);
  g_free(up);
  return out;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The file= lines of a recipe's text, in order.
std::vector<std::string> file_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = text.find("\nfile=", at)) != std::string::npos) {
    size_t end = text.find('\n', at + 1);
    lines.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}

// --- reading and writing ---

TEST(RecipeFile, SaveThenLoadGivesTheSameRecipeWithPathsRelativeUnderItsFolder) {
  ScratchFolder scratch;
  Recipe recipe;
  recipe.chip = "KV66";
  struct Row {
    std::string relative;  // to the scratch folder; the recipe lies in "line/"
    std::string written;   // the file= line expected in the saved text
  };
  const std::vector<Row> rows = {
      {"line/fw.bin", "file=fw.bin"},
      {"line/sub dir/größe über.bin", "file=sub dir/größe über.bin"},
      {"line/ leading and trailing .bin", "file=\\sleading and trailing .bin"},
      // The key file writes a tab as it is and a line end as "\n".
      {"line/tab\tand\nline end.bin", "file=tab\tand\\nline end.bin"},
      // A leading vertical tab has no escape; "./" keeps the reader from dropping it.
      {"line/\vodd.bin", "file=./\vodd.bin"},
      {"elsewhere/boot.bin", "file=" + scratch.at("elsewhere/boot.bin")},
      // Beside the recipe's folder, with its name as a prefix: not under it.
      {"line2/app.bin", "file=" + scratch.at("line2/app.bin")},
  };
  uint32_t address = 0;
  for (const Row &row : rows) {
    RecipeImage image;
    image.address = address;
    image.size = 0x900;
    image.file = scratch.image(row.relative, image.size);
    recipe.images.push_back(image);
    address += 0x1000;
  }
  recipe.images[1].sha256 = kShaOfAbc;
  recipe.has_serial = true;
  recipe.serial = {0x3ff000, 8, ByteOrder::kBig, 0xfffffffffffffff0u, 3};

  const std::string path = scratch.at("line/recipe.ini");
  std::vector<std::string> messages;
  ASSERT_TRUE(recipe_save(path, recipe, &messages)) << testing::PrintToString(messages);
  const std::string text = scratch.read("line/recipe.ini");
  std::vector<std::string> expected;
  for (const Row &row : rows) expected.push_back(row.written);
  EXPECT_EQ(file_lines(text), expected) << text;

  Recipe loaded;
  ASSERT_TRUE(recipe_load(path, &loaded, &messages)) << testing::PrintToString(messages);
  EXPECT_EQ(loaded, recipe) << text;
}

TEST(RecipeFile, ARecipeWithoutSerialOrHashesComesBackWithout) {
  ScratchFolder scratch;
  Recipe recipe;
  recipe.chip = "SK07";
  recipe.images.push_back({0x10000, scratch.image("a.bin", 100), 100, ""});
  const std::string path = scratch.at("r.ini");
  std::vector<std::string> messages;
  ASSERT_TRUE(recipe_save(path, recipe, &messages));
  const std::string text = scratch.read("r.ini");
  EXPECT_FALSE(contains(text, "[serial]")) << text;
  EXPECT_FALSE(contains(text, "sha256")) << text;
  Recipe loaded;
  ASSERT_TRUE(recipe_load(path, &loaded, &messages)) << testing::PrintToString(messages);
  EXPECT_EQ(loaded, recipe);
  EXPECT_FALSE(loaded.has_serial);
}

TEST(RecipeFile, RelativePathsResolveAgainstTheRecipeFolderNotTheWorkingOne) {
  ScratchFolder scratch;
  scratch.image("images/b.bin", 0x2000);
  scratch.image("line/a.bin", 0x1000);
  // Rows burn in the order of their numbers, not of their groups in the text.
  scratch.write("line/recipe.ini",
                "[recipe]\n"
                "chip = RM7_LV  \n"
                "[image 2]\n"
                "address=8000\n"
                "file=../images/b.bin\n"
                "[image 1]\n"
                "address = 0x0\n"
                "file=./a.bin\n");
  char *before = g_get_current_dir();
  ASSERT_EQ(chdir(scratch.at("images").c_str()), 0);
  Recipe loaded;
  std::vector<std::string> messages;
  bool ok = recipe_load("../line/recipe.ini", &loaded, &messages);
  ASSERT_EQ(chdir(before), 0);
  g_free(before);
  ASSERT_TRUE(ok) << testing::PrintToString(messages);

  EXPECT_EQ(loaded.chip, "RM7");
  ASSERT_EQ(loaded.images.size(), 2u);
  EXPECT_EQ(loaded.images[0], (RecipeImage{0, scratch.at("line/a.bin"), 0x1000, ""}));
  EXPECT_EQ(loaded.images[1], (RecipeImage{0x8000, scratch.at("images/b.bin"), 0x2000, ""}));
}

TEST(RecipeFile, HashesReadInEitherCaseAndAreWrittenInLowerCase) {
  ScratchFolder scratch;
  scratch.write("abc.bin", "abc");
  scratch.write("r.ini", "[recipe]\nchip=RM7\n[image 1]\naddress=0\nfile=abc.bin\nsha256=" +
                             upper(kShaOfAbc) + "\n");
  Recipe loaded;
  std::vector<std::string> messages;
  ASSERT_TRUE(recipe_load(scratch.at("r.ini"), &loaded, &messages));
  EXPECT_EQ(loaded.images[0].sha256, kShaOfAbc);
  EXPECT_TRUE(contains(recipe_to_text(loaded, scratch.path()), std::string("sha256=") + kShaOfAbc));
}

// --- refusals ---

// Images of a recipe in /line that the refusal table's sizer knows.
const std::map<std::string, uint64_t> kSizes = {
    {"/line/a.bin", 0x1000}, {"/line/b.bin", 0x2000}, {"/line/small.bin", 0x200},
    {"/line/empty.bin", 0}};

bool fake_size(const std::string &path, uint64_t *size, std::string *error) {
  auto found = kSizes.find(path);
  if (found == kSizes.end()) {
    *error = "no such file";
    return false;
  }
  *size = found->second;
  return true;
}

std::vector<RecipeError> refusals(const std::string &text) {
  Recipe recipe;
  std::vector<RecipeError> errors;
  EXPECT_FALSE(recipe_parse(text, "/line", fake_size, &recipe, &errors)) << text;
  return errors;
}

const std::string kHead = "[recipe]\nchip=RM7\n";                     // lines 1-2
const std::string kImage1 = "[image 1]\naddress=0\nfile=a.bin\n";      // lines 3-5

// A [serial] group from line 6 on; a null setting is left out.
std::string serial(const char *address, const char *width, const char *order, const char *first,
                   const char *step) {
  std::string text = "[serial]\n";
  const std::pair<const char *, const char *> keys[] = {
      {"address", address}, {"width", width}, {"order", order}, {"first", first}, {"step", step}};
  for (const auto &[key, value] : keys) {
    if (value != nullptr) text += std::string(key) + "=" + value + "\n";
  }
  return text;
}

TEST(RecipeRefusal, EachBadRecipeNamesTheLineOfItsProblem) {
  struct Case {
    std::string text;
    int line;
    std::string says;
  };
  const std::vector<Case> cases = {
      // addresses and ranges
      {kHead + "[image 1]\naddress=0x12g4\nfile=a.bin\n", 4, "bad address '0x12g4'"},
      {kHead + "[image 1]\naddress=100000000\nfile=a.bin\n", 4, "bad address '100000000'"},
      {kHead + "[image 1]\naddress=-1\nfile=a.bin\n", 4, "bad address '-1'"},
      {kHead + "[image 1]\naddress=0xffffff00\nfile=small.bin\n", 4,
       "[0xffffff00, 0x100000100) runs past the 32-bit flash address space"},
      {kHead + kImage1 + "[image 2]\naddress=0x800\nfile=b.bin\n", 7,
       "image 2 [0x800, 0x2800) overlaps image 1 [0, 0x1000)"},
      {kHead + "[image 1]\naddress=0x1800\nfile=a.bin\n[image 2]\naddress=0\nfile=b.bin\n", 7,
       "image 2 [0, 0x2000) overlaps image 1 [0x1800, 0x2800)"},
      // rows
      {kHead + "[image 1]\nfile=a.bin\n", 3, "[image 1] has no address="},
      {kHead + "[image 1]\naddress=0\n", 3, "[image 1] has no file="},
      {kHead + "[image 1]\naddress=0\nfile=\n", 5, "file= is empty"},
      {kHead + "[image 1]\naddress=0\nfile=gone.bin\n", 5, "'/line/gone.bin': no such file"},
      {kHead + "[image 1]\naddress=0\nfile=empty.bin\n", 5, "'/line/empty.bin' is empty"},
      {kHead, 1, "the recipe has no images"},
      {kImage1, 1, "there is no [recipe] group"},
      // chip and format
      {"[recipe]\nchip=QN40\n" + kImage1, 2, "unknown chip 'QN40'"},
      {"[recipe]\nchip=RM7x\n" + kImage1, 2, "unknown chip 'RM7x'"},
      {"[recipe]\nchip=rm7\n" + kImage1, 2, "unknown chip 'rm7'"},
      {"[recipe]\nformat=1\n" + kImage1, 1, "[recipe] has no chip="},
      {"[recipe]\nformat=2\nchip=RM7\n" + kImage1, 2, "format '2' is not known"},
      // hashes
      {kHead + kImage1 + "sha256=" + std::string(kShaOfAbc).substr(1) + "\n", 6, "bad sha256"},
      {kHead + kImage1 + "sha256=" + std::string(kShaOfAbc).replace(10, 1, "g") + "\n", 6,
       "bad sha256"},
      // what the key file reader would take or merge
      {kHead + kImage1 + "sha265=" + kShaOfAbc + "\n", 6, "unknown key 'sha265' in [image 1]"},
      {kHead + kImage1 + "[images 2]\n", 6, "unknown group [images 2]"},
      {kHead + kImage1 + "[image 02]\naddress=0x8000\nfile=b.bin\n", 6, "unknown group [image 02]"},
      {kHead + kImage1 + "[image 1]\n", 6, "[image 1] is given again (first at line 3)"},
      {kHead + "[image 1]\naddress=0\naddress=0x8000\nfile=a.bin\n", 5,
       "address= is given again in [image 1] (first at line 4)"},
      {"chip=RM7\n[recipe]\n" + kImage1, 1, "comes before the first [group] header"},
      {kHead + kImage1 + "just some words\n", 6, "is not a [group] header, a key=value pair"},
      {kHead + kImage1 + "fi le=a.bin\n", 6, "is not a key name"},
      {"[recipe\nchip=RM7\n" + kImage1, 1, "is not a [group] header"},
      {kHead + "[image 1]\naddress=0\nfile=a\\q.bin\n", 5, "file= cannot be read"},
      {kHead + "[image 1]\naddress=0\nfile=\xff.bin\n", 5, "not UTF-8"},
      {kHead + "[image 1]\naddress=0\nfile=a" + std::string(1, '\0') + ".bin\n", 5, "NUL byte"},
      // serial number
      {kHead + kImage1 + serial("0x3ff000", "9", "little", "1", "1"), 8, "bad width '9'"},
      {kHead + kImage1 + serial("0x3ff000", "0", "little", "1", "1"), 8, "bad width '0'"},
      {kHead + kImage1 + serial("0x3ff000", "4", "middle", "1", "1"), 9, "bad order 'middle'"},
      {kHead + kImage1 + serial("0x3ff000", "1", "big", "256", "1"), 10,
       "the first value 256 does not fit in 1 byte (at most 255)"},
      {kHead + kImage1 + serial("0x3ff000", "8", "big", "18446744073709551616", "1"), 10,
       "bad first value"},
      {kHead + kImage1 + serial("0x3ff000", "2", "big", "1", "0"), 11, "the step is 0"},
      {kHead + kImage1 + serial("0x3ff000", "2", "big", "1", "0x10000"), 11,
       "the step 65536 does not fit in 2 bytes"},
      {kHead + kImage1 + serial("0xfffffffe", "4", "little", "1", "1"), 7,
       "run past the 32-bit flash address space"},
      {kHead + kImage1 + serial("0xffe", "4", "little", "1", "1"), 7,
       "the serial number [0xffe, 0x1002) overlaps image 1 [0, 0x1000)"},
      {kHead + kImage1 + serial("0x3ff000", "4", "little", "1", nullptr), 6,
       "[serial] has no step="},
      {kHead + kImage1 + serial("0x3ff000", "4", "little", "1", "1") + "start=5\n", 12,
       "unknown key 'start' in [serial]"},
  };
  for (const Case &c : cases) {
    std::vector<RecipeError> errors = refusals(c.text);
    ASSERT_FALSE(errors.empty()) << c.text;
    EXPECT_EQ(errors[0].line, c.line) << c.text << "\n-> " << errors[0].text;
    EXPECT_TRUE(contains(errors[0].text, c.says)) << c.text << "\n-> " << errors[0].text;
  }
}

TEST(RecipeRefusal, TouchingRangesAndAKnownRecipeAreAccepted) {
  Recipe recipe;
  std::vector<RecipeError> errors;
  const std::string text = kHead + kImage1 + "[image 2]\naddress=1000\nfile=b.bin\n" +
                           serial("0x3000", "4", "big", "0x10", "16");
  ASSERT_TRUE(recipe_parse(text, "/line", fake_size, &recipe, &errors))
      << (errors.empty() ? "" : errors[0].text);
  EXPECT_EQ(recipe.images[1], (RecipeImage{0x1000, "/line/b.bin", 0x2000, ""}));
  EXPECT_TRUE(recipe.has_serial);
  EXPECT_EQ(recipe.serial, (SerialRule{0x3000, 4, ByteOrder::kBig, 16, 16}));
}

TEST(RecipeRefusal, EveryProblemIsReportedInLineOrder) {
  // Found in the order the groups are read ([recipe] first, then rows by
  // number), reported in the order of the text.
  const std::string text =
      "[image 2]\n"          // 1
      "address=zz\n"         // 2
      "file=a.bin\n"         // 3
      "[recipe]\n"           // 4
      "chip=QN40\n"          // 5
      "[image 1]\n"          // 6
      "address=0\n"          // 7
      "file=gone.bin\n";     // 8
  std::vector<int> lines;
  for (const RecipeError &error : refusals(text)) lines.push_back(error.line);
  EXPECT_EQ(lines, (std::vector<int>{2, 5, 8}));
}

TEST(RecipeRefusal, LoadMessagesNameTheFileAndTheLine) {
  ScratchFolder scratch;
  scratch.image("a.bin", 0x100);
  const std::string path = scratch.write("bad.ini", kHead + kImage1 + "sha256=nope\n");
  std::vector<std::string> messages;
  Recipe recipe;
  EXPECT_FALSE(recipe_load(path, &recipe, &messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], path + ":6: bad sha256 'nope': 64 hexadecimal digits");

  struct Case {
    std::string path;
    std::string says;
  };
  for (const Case &c : std::vector<Case>{
           {scratch.at("missing.ini"), ": cannot read the recipe: No such file or directory"},
           {scratch.path(), ": is a folder, not a recipe file"}}) {
    EXPECT_FALSE(recipe_load(c.path, &recipe, &messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.path + c.says);
  }
}

TEST(RecipeRefusal, AnImageMissingOnDiskIsAnErrorOnItsFileLine) {
  ScratchFolder scratch;
  const std::string path = scratch.write("r.ini", kHead + kImage1);
  std::vector<std::string> messages;
  Recipe recipe;
  EXPECT_FALSE(recipe_load(path, &recipe, &messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], path + ":5: image file '" + scratch.at("a.bin") + "': no such file");
}

// --- values ---

TEST(RecipeValues, AddressesAreHexadecimalWithOrWithout0xUpTo32Bits) {
  struct Case {
    const char *text;
    bool ok;
    uint32_t value;
  };
  for (const Case &c : std::vector<Case>{{"0", true, 0},
                                         {"8000", true, 0x8000},
                                         {"0x8000", true, 0x8000},
                                         {"0XaBcDeF", true, 0xabcdef},
                                         {"ffffffff", true, 0xffffffff},
                                         {"00000000000000008000", true, 0x8000},
                                         {"", false, 0},
                                         {"0x", false, 0},
                                         {"100000000", false, 0},
                                         {"-1", false, 0},
                                         {"+1", false, 0},
                                         {" 1", false, 0},
                                         {"12g", false, 0},
                                         {"0x0x1", false, 0}}) {
    uint32_t value = 0x5a5a;
    EXPECT_EQ(recipe_parse_address(c.text, &value), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(RecipeValues, ChipIsADownloadCodeOrAChipThatStandsForOne) {
  struct Case {
    const char *text;
    const char *code;  // null: refused
  };
  for (const Case &c : std::vector<Case>{{"RM7", "RM7"},
                                         {"RM7_LV", "RM7"},
                                         {"RM6", "KV66"},
                                         {"KV66", "KV66"},
                                         {"SK01", "SK01"},
                                         {"SK07_i", "SK07"},
                                         {"SK08_e", "SK08"},
                                         {"QN40", nullptr},
                                         {"RM9", nullptr},
                                         {"RM7x", nullptr},
                                         {"SK0199", nullptr},
                                         {"rm7", nullptr},
                                         {"", nullptr}}) {
    std::string code = "unchanged";
    EXPECT_EQ(recipe_chip_code(c.text, &code), c.code != nullptr) << c.text;
    EXPECT_EQ(code, c.code ? c.code : "unchanged") << c.text;
  }
}

// --- checks before saving ---

TEST(RecipeSave, ARecipeThatWouldNotLoadIsNotWritten) {
  ScratchFolder scratch;
  Recipe good;
  good.chip = "RM7";
  good.images.push_back({0, "/images/a.bin", 0x1000, ""});
  good.images.push_back({0x1000, "/images/b.bin", 0x1000, ""});
  ASSERT_TRUE(recipe_problems(good).empty()) << recipe_problems(good)[0];

  struct Case {
    const char *name;
    void (*spoil)(Recipe &);
    const char *says;
  };
  const std::vector<Case> cases = {
      {"chip name rather than code", [](Recipe &r) { r.chip = "RM7_LV"; },
       "not a download chip code"},
      {"no rows", [](Recipe &r) { r.images.clear(); }, "no images"},
      {"relative path", [](Recipe &r) { r.images[0].file = "a.bin"; },
       "image 1: the path 'a.bin' is not absolute"},
      {"path not UTF-8", [](Recipe &r) { r.images[1].file = "/images/\xff.bin"; },
       "image 2: the path is not UTF-8"},
      {"empty image", [](Recipe &r) { r.images[0].size = 0; }, "image 1: the image is empty"},
      {"past 4 GiB", [](Recipe &r) { r.images[1].address = 0xfffff800; },
       "image 2: the image [0xfffff800, 0x100000800) runs past"},
      {"overlap", [](Recipe &r) { r.images[1].address = 0xfff; },
       "image 2 [0xfff, 0x1fff) overlaps image 1 [0, 0x1000)"},
      {"upper-case hash", [](Recipe &r) { r.images[0].sha256 = upper(kShaOfAbc); },
       "image 1: the sha256 is not 64 lower-case"},
      {"serial step 0",
       [](Recipe &r) {
         r.has_serial = true;
         r.serial = {0x8000, 4, ByteOrder::kLittle, 0, 0};
       },
       "serial: the step is 0"},
      {"serial over an image",
       [](Recipe &r) {
         r.has_serial = true;
         r.serial = {0x1ffe, 4, ByteOrder::kLittle, 0, 1};
       },
       "the serial number [0x1ffe, 0x2002) overlaps image 2"},
  };
  for (const Case &c : cases) {
    Recipe recipe = good;
    c.spoil(recipe);
    std::vector<std::string> messages;
    EXPECT_FALSE(recipe_save(scratch.at("r.ini"), recipe, &messages)) << c.name;
    ASSERT_FALSE(messages.empty()) << c.name;
    EXPECT_TRUE(contains(messages[0], c.says)) << c.name << ": " << messages[0];
    EXPECT_FALSE(g_file_test(scratch.at("r.ini").c_str(), G_FILE_TEST_EXISTS)) << c.name;
  }
}

// --- the images before a batch ---

TEST(RecipeImages, Sha256MatchesKnownDigestsAndReadsLargeFilesInPieces) {
  ScratchFolder scratch;
  std::string hex, error;
  ASSERT_TRUE(recipe_file_sha256(scratch.write("abc", "abc"), &hex, &error)) << error;
  EXPECT_EQ(hex, kShaOfAbc);
  ASSERT_TRUE(recipe_file_sha256(scratch.write("a", std::string(1000000, 'a')), &hex, &error));
  EXPECT_EQ(hex, kShaOfMillionA);
  ASSERT_TRUE(recipe_file_sha256(scratch.write("empty", ""), &hex, &error));
  EXPECT_EQ(hex, kShaOfNothing);

  // Longer than one read piece (1 MiB) and not a whole number of blocks:
  // the same digest as hashing the bytes at once.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  sha256_t at_once;
  ASSERT_EQ(sha256(reinterpret_cast<const uint8_t *>(big.data()), static_cast<uint32_t>(big.size()),
                   at_once), 0);
  char expected[65];
  for (int i = 0; i < 32; ++i) snprintf(expected + 2 * i, 3, "%02x", at_once.hash[i]);
  ASSERT_TRUE(recipe_file_sha256(scratch.write("big", big), &hex, &error));
  EXPECT_EQ(hex, expected);

}

TEST(RecipeImages, OnlyRegularFilesThatExistAreImages) {
  ScratchFolder scratch;
  struct Case {
    std::string path;
    bool ok;
    uint64_t size;
    std::string error;
  };
  for (const Case &c : std::vector<Case>{{scratch.image("fw.bin", 6144), true, 6144, ""},
                                         {scratch.image("empty.bin", 0), true, 0, ""},
                                         {scratch.at("missing.bin"), false, 0, "no such file"},
                                         {scratch.path(), false, 0, "not a regular file"}}) {
    uint64_t size = 77;
    std::string error, hex;
    EXPECT_EQ(recipe_image_file_size(c.path, &size, &error), c.ok) << c.path;
    EXPECT_EQ(size, c.ok ? c.size : 77) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    error.clear();
    EXPECT_EQ(recipe_file_sha256(c.path, &hex, &error), c.ok) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST(RecipeImages, CheckNamesEachImageThatIsNotTheOneTheRecipeMeans) {
  ScratchFolder scratch;
  Recipe recipe;
  recipe.chip = "RM7";
  const std::string good = scratch.write("good.bin", "abc");
  const std::string wrong = scratch.write("wrong.bin", "abc");
  const std::string grown = scratch.write("grown.bin", "abcd");
  const std::string gone = scratch.at("gone.bin");
  const std::string plain = scratch.write("plain.bin", "12345");
  recipe.images = {{0, good, 3, kShaOfAbc},
                   {0x100, wrong, 3, kShaOfNothing},
                   {0x200, grown, 3, ""},
                   {0x300, gone, 3, kShaOfAbc},
                   {0x400, plain, 5, ""}};
  EXPECT_EQ(recipe_check_images(recipe),
            (std::vector<std::string>{
                wrong + ": SHA-256 is " + kShaOfAbc + " but the recipe expects " + kShaOfNothing,
                grown + ": is 4 bytes now; the recipe was read with 3",
                gone + ": no such file"}));

  // The right bytes, but not the size the overlap checks were made with.
  recipe.images = {{0, good, 2, kShaOfAbc}};
  EXPECT_EQ(recipe_check_images(recipe),
            (std::vector<std::string>{good + ": is 3 bytes now; the recipe was read with 2"}));
}

// A batch hashes every image, those without an expected digest too, and
// keeps each digest with the stamp of the bytes it read.
TEST(RecipeImages, TheCheckCanHandBackEachImagesDigestWithItsStamp) {
  ScratchFolder scratch;
  Recipe recipe;
  recipe.chip = "RM7";
  const std::string checked = scratch.write("checked.bin", "abc");
  const std::string plain = scratch.write("plain.bin", "");
  const std::string hello = scratch.write("hello.bin", "hello");
  recipe.images = {{0, checked, 3, kShaOfAbc}, {0x100, plain, 0, ""}, {0x200, hello, 5, ""}};
  std::vector<FileFingerprint> fingerprints;
  EXPECT_EQ(recipe_check_images(recipe, &fingerprints), std::vector<std::string>{});
  ASSERT_EQ(fingerprints.size(), 3u);
  EXPECT_EQ(fingerprints[0].sha256_hex, kShaOfAbc);
  EXPECT_EQ(fingerprints[1].sha256_hex, kShaOfNothing) << "hashed without an expected digest";
  for (size_t i = 0; i < 3; ++i) {
    FileStamp now;
    std::string error;
    ASSERT_TRUE(file_stamp(recipe.images[i].file, &now, &error)) << error;
    EXPECT_EQ(fingerprints[i].stamp, now) << recipe.images[i].file;
  }
  FileFingerprint whole;
  std::string error;
  ASSERT_TRUE(file_fingerprint(hello, &whole, &error)) << error;
  EXPECT_EQ(fingerprints[2].sha256_hex, whole.sha256_hex);

  // Without fingerprints an image without a digest is only measured; with
  // them the same messages come.
  scratch.write("hello.bin", "hello!");
  std::vector<std::string> want = {hello + ": is 6 bytes now; the recipe was read with 5"};
  EXPECT_EQ(recipe_check_images(recipe), want);
  EXPECT_EQ(recipe_check_images(recipe, &fingerprints), want);
}

// --- the example ---

TEST(RecipeExample, TheSimulatorsExampleLoadsAndItsImagesCheck) {
  Recipe recipe;
  std::vector<std::string> messages;
  ASSERT_TRUE(recipe_load(ZON_EXAMPLE_RECIPE, &recipe, &messages))
      << testing::PrintToString(messages);
  gchar *firmware = g_canonicalize_filename(ZON_EXAMPLE_FIRMWARE, nullptr);
  const std::string demo = firmware;
  g_free(firmware);
  EXPECT_EQ(recipe.chip, "RM7");
  ASSERT_EQ(recipe.images.size(), 2u);
  EXPECT_EQ(recipe.images[0].address, 0u);
  EXPECT_EQ(recipe.images[1].address, 0x8000u);
  for (const RecipeImage &image : recipe.images) {
    EXPECT_EQ(image.file, demo);
    EXPECT_EQ(image.size, 6144u);
  }
  ASSERT_TRUE(recipe.has_serial);
  EXPECT_EQ(recipe.serial, (SerialRule{0x3ff000, 4, ByteOrder::kLittle, 1000, 1}));
  EXPECT_EQ(recipe_check_images(recipe), std::vector<std::string>{});
}

}  // namespace
