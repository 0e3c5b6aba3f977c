// Batch recipes: reading a recipe's text with every check and the line of
// each problem, the checks of a recipe in memory, and writing it; see
// recipe.h for the format.
#include "recipe.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "chip_table.h"
#include "download_rules.h"
#include "file_write.h"
#include "item_table_rules.h"
#include "recipe_images.h"
#include "recipe_lines.h"

namespace {

const char kRecipeGroup[] = "recipe";
const char kSerialGroup[] = "serial";
// The trailing space belongs to the prefix: image_number strips exactly this text and image_group
// puts it back, so a group name survives the way there and back.
const char kImageGroupPrefix[] = "image ";
const char kFormat[] = "1";
// The bound also keeps the number within an int. [image 1000000] gives 0 in image_number and is
// reported as an unknown group.
const int kMaxImageNumber = 999999;
// The exclusive end of the flash addresses, 0x100000000. It needs 64 bits, so the 1 is widened
// before the shift.
const uint64_t kAddressSpace = uint64_t{1} << 32;
// 1048576 bytes; a file of exactly this size is still read.
const size_t kMaxRecipeBytes = 1 << 20;

// Each of these lists serves both known_key and key_list, so a key added here is accepted and also
// named in the message about unknown keys.
const char *const kRecipeKeys[] = {"format", "chip"};
const char *const kImageKeys[] = {"address", "file", "sha256"};
const char *const kSerialKeys[] = {"address", "width", "order", "first", "step"};

// --- small readers and texts ---

std::string trimmed(const std::string &text) {
  // For "  0x8000 " first stops at 2 and end at 8, which gives the six characters "0x8000". In a
  // text of blanks only, first reaches end and the result is empty.
  size_t first = 0, end = text.size();
  while (first < end && g_ascii_isspace(text[first])) ++first;
  while (end > first && g_ascii_isspace(text[end - 1])) --end;
  return text.substr(first, end - first);
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

std::string hex(uint64_t value) {
  // The longest text is "0x" and 16 digits, 18 characters and the NUL. The # flag adds no prefix
  // to zero, so a range from address 0 prints as "[0, 0x1800)".
  char text[24];
  snprintf(text, sizeof text, "%#" PRIx64, value);
  return text;
}

// "[0x8000, 0x9800)": the bytes a row or the serial number takes.
std::string range_text(uint64_t start, uint64_t size) {
  return "[" + hex(start) + ", " + hex(start + size) + ")";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_hex_prefix(const std::string &text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Digits in `base` (10 or 16) up to `limit`; false for no digit, another
// character or a larger value.
bool read_digits(const std::string &text, size_t from, int base, uint64_t limit, uint64_t *out) {
  // Refuses an empty text and also a bare "0x", where the digits would begin at the very end.
  if (from >= text.size()) return false;
  uint64_t value = 0;
  for (size_t i = from; i < text.size(); ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0 || digit >= base) return false;
    // Tests before multiplying, so value cannot wrap. With limit 0xffffffff and base 16, value
    // 0x0fffffff and digit 15 compare 0x0fffffff with 0x0fffffff and pass, giving 0xffffffff;
    // value 0x10000000 is refused whatever the digit. The subtraction relies on a limit no smaller
    // than the largest digit, which holds for each limit used here.
    if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *out = value;
  return true;
}

// A serial number setting: "0x" and hexadecimal digits, or decimal digits.
bool read_number(const std::string &text, uint64_t *out) {
  // Without a prefix the digits are decimal, unlike in recipe_parse_address: "10" is ten here and
  // sixteen there, and "1f" is refused here.
  if (has_hex_prefix(text)) return read_digits(text, 2, 16, UINT64_MAX, out);
  return read_digits(text, 0, 10, UINT64_MAX, out);
}

bool sha256_text(const std::string &text, std::string *lower) {
  // The length is settled first, so the loop has only the characters to judge. *lower is written
  // after the last one, so a refused text leaves it as it was.
  if (text.size() != 64) return false;
  std::string out;
  for (char c : text) {
    if (hex_digit(c) < 0) return false;
    out += g_ascii_tolower(c);
  }
  *lower = out;
  return true;
}

// True only for a digest that is already in the form a Recipe keeps: lowering it must change
// nothing.
bool sha256_lower_text(const std::string &text) {
  std::string lower;
  return sha256_text(text, &lower) && lower == text;
}

// "image 7" gives 7; 0 for any other group name.
int image_number(const std::string &group) {
  // sizeof counts the closing NUL, so this is 6, the index of the first digit in "image 7".
  const size_t prefix = sizeof kImageGroupPrefix - 1;
  // compare looks at no more characters than the group has, so a shorter name simply differs. The
  // size test leaves at least one character after the prefix for the next check.
  if (group.compare(0, prefix, kImageGroupPrefix) != 0 || group.size() == prefix) return 0;
  // Refuses "image 0" and also "image 07". Each number therefore has one spelling, and
  // image_group(number) rebuilds the very name in the file, which read_image needs to find the
  // group again.
  if (group[prefix] == '0') return 0;
  uint64_t number = 0;
  if (!read_digits(group, prefix, 10, kMaxImageNumber, &number)) return 0;
  return static_cast<int>(number);
}

std::string image_group(int number) { return kImageGroupPrefix + std::to_string(number); }

template <size_t N>
bool known_key(const std::string &key, const char *const (&keys)[N]) {
  return std::any_of(std::begin(keys), std::end(keys), [&](const char *k) { return key == k; });
}

template <size_t N>
std::string key_list(const char *const (&keys)[N]) {
  std::string text;
  for (const char *key : keys) text += (text.empty() ? "" : ", ") + std::string(key);
  return text;
}

std::string canonical_path(const std::string &path, const std::string &folder) {
  // A null base makes GLib resolve a relative path against the working directory.
  const char *base = folder.empty() ? nullptr : folder.c_str();
  gchar *canonical = g_canonicalize_filename(path.c_str(), base);
  std::string out(canonical);
  g_free(canonical);
  return out;
}

// The path a recipe in `folder` (canonical) writes for `file`: relative
// when the file lies under the folder.
std::string path_for_recipe(const std::string &file, const std::string &folder) {
  // Both sides must be canonical before they are compared as text: "/r/job/../x.bin" starts with
  // "/r/job/" but does not lie under it.
  std::string canonical = canonical_path(file, folder);
  // The closing slash keeps "/r/job" from matching "/r/job2/a.bin". The root folder already ends
  // in one, and a second would match nothing.
  std::string prefix = folder == "/" ? folder : folder + "/";
  if (canonical.size() <= prefix.size() || canonical.compare(0, prefix.size(), prefix) != 0) {
    return canonical;
  }
  // For folder "/r/job" the file "/r/job/fw/a.bin" becomes "fw/a.bin". The size test above
  // guarantees at least one character here.
  std::string relative = canonical.substr(prefix.size());
  // The key file escapes a leading blank or tab but not a leading form feed
  // or vertical tab, which its reader would then drop: "./" keeps them.
  if (relative[0] == '\f' || relative[0] == '\v') relative.insert(0, "./");
  return relative;
}

// --- checks shared by reading and saving ---

ItemRange image_range(const RecipeImage &image) { return {true, image.address, image.size}; }

ItemRange serial_range(const SerialRule &rule) { return {true, rule.address, rule.width}; }

// Empty, or why the image runs past the 32-bit address space.
std::string image_range_problem(const RecipeImage &image) {
  // The end is exclusive, so it may equal the limit: 0x10000 bytes at 0xffff0000 end at
  // 0x100000000 and fit, one byte more does not.
  if (uint64_t{image.address} + image.size <= kAddressSpace) return "";
  return "the image " + range_text(image.address, image.size) +
         " runs past the 32-bit flash address space";
}

// Pairs (i, j), i < j, of images that share a byte.
std::vector<std::pair<size_t, size_t>> overlapping_images(const std::vector<RecipeImage> &images) {
  std::vector<std::pair<size_t, size_t>> pairs;
  // The later image drives the outer loop, so pairs come out grouped by the row that gets the
  // message. Three images that all share a byte give (0,1), (0,2), (1,2).
  for (size_t j = 0; j < images.size(); ++j) {
    for (size_t i = 0; i < j; ++i) {
      if (item_ranges_overlap(image_range(images[i]), image_range(images[j]))) {
        pairs.push_back({i, j});
      }
    }
  }
  return pairs;
}

// The later row is the subject, as its line is the one reported: "image 2 [0x9000, 0xa000)
// overlaps image 1 [0x8000, 0x9800)".
std::string overlap_text(const std::string &later, const RecipeImage &b, const std::string &earlier,
                         const RecipeImage &a) {
  return later + " " + range_text(b.address, b.size) + " overlaps " + earlier + " " +
         range_text(a.address, a.size);
}

std::string serial_overlap_text(const SerialRule &rule, const std::string &label,
                                const RecipeImage &image) {
  return "the serial number " + range_text(rule.address, rule.width) + " overlaps " + label + " " +
         range_text(image.address, image.size);
}

// Turns the field a SerialProblem is about into its key in [serial], by which read_serial finds
// the line to report.
const char *serial_key(SerialField field) {
  switch (field) {
    case SerialField::kAddress: return "address";
    case SerialField::kWidth: return "width";
    case SerialField::kFirst: return "first";
    case SerialField::kStep: return "step";
  }
  return "address";
}

// --- reading ---

// One image row read whole, with the number of its group.
struct ReadImage {
  int number = 0;  // N of [image N]
  RecipeImage image;
};

// Reads one text in stages: the line index, the key file, then [recipe], the images and [serial].
// Problems are collected in errors_ and reading goes on where it can, so that one run reports as
// many as possible; whether errors_ is empty at the end decides the result. A reader is meant for
// a single read, because neither errors_ nor file_ is reset at the start.
class RecipeReader {
 public:
  RecipeReader(const std::string &folder, const RecipeImageSizer &size_of)
      : folder_(folder), size_of_(size_of) {}
  ~RecipeReader() {
    if (file_ != nullptr) g_key_file_free(file_);
  }
  // A copy would hold the same GKeyFile, and both destructors would free it.
  RecipeReader(const RecipeReader &) = delete;
  RecipeReader &operator=(const RecipeReader &) = delete;

  bool read(const std::string &text, Recipe *out, std::vector<RecipeError> *errors) {
    // GKeyFile tells no line numbers for the values it returns, so the index is built from the
    // same text to supply them.
    index_ = recipe_line_index(text);
    for (const RecipeLineProblem &problem : index_.problems) error(problem.line, problem.text);
    // The contents are looked at only when the lines themselves are in order. A text with a
    // malformed line thus reports its line problems alone, and file_ stays null.
    if (errors_.empty()) {
      file_ = g_key_file_new();
      GError *load_error = nullptr;
      if (!g_key_file_load_from_data(file_, text.data(), text.size(), G_KEY_FILE_NONE,
                                     &load_error)) {
        // The line index accepts only what the key file reader accepts, so
        // this does not happen; say what GLib says if it ever does.
        error(1, load_error->message);
        g_error_free(load_error);
      } else {
        read_groups(out);
      }
    }
    // Errors arise in the order of the checks, [recipe] first and [serial] last, whereas the
    // groups may stand in any order in the file. The stable sort keeps errors on one line in the
    // order they were found.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const RecipeError &a, const RecipeError &b) { return a.line < b.line; });
    *errors = errors_;
    return errors_.empty();
  }

 private:
  void error(int line, const std::string &text) { errors_.push_back({line, text}); }

  // The value of a key the index has seen, as GKeyFile reads it (escapes
  // replaced); nullopt with an error when the value cannot be read.
  std::optional<std::string> value(const std::string &group, const std::string &key) {
    // GLib wants the pointer null before the call. The string it returns belongs to the caller,
    // hence the g_free on both ways out.
    GError *get_error = nullptr;
    gchar *value = g_key_file_get_string(file_, group.c_str(), key.c_str(), &get_error);
    // A bad escape still gives a value (the text as it stands) besides the
    // error: the error decides.
    if (value == nullptr || get_error != nullptr) {
      g_free(value);
      if (get_error != nullptr) g_error_free(get_error);
      error(index_.line_of(group, key),
            key + "= cannot be read: a '\\' must be followed by s, n, t, r or another '\\'");
      return std::nullopt;
    }
    std::string text(value);
    g_free(value);
    return text;
  }

  // Asks the index and not the key file, so a missing key is told apart from one whose value
  // cannot be read.
  bool has_key(const RecipeGroupLines &group, const char *key) const {
    return std::any_of(group.keys.begin(), group.keys.end(),
                       [&](const RecipeKeyLine &k) { return k.key == key; });
  }

  // An error for each key of `group` that is not one of `keys`.
  template <size_t N>
  void refuse_unknown_keys(const RecipeGroupLines &group, const char *const (&keys)[N]) {
    for (const RecipeKeyLine &k : group.keys) {
      if (known_key(k.key, keys)) continue;
      error(k.line, "unknown key " + quoted(k.key) + " in [" + group.name + "] (it takes " +
                        key_list(keys) + ")");
    }
  }

  // The value of a key every such group needs; an error on the group's line
  // when it is missing.
  std::optional<std::string> required(const RecipeGroupLines &group, const char *key,
                                      const std::string &what) {
    // A missing key has no line of its own, so the group's line stands in. An empty result has
    // always been reported already, here or in value(), and callers must not report it again.
    if (!has_key(group, key)) {
      error(group.line, "[" + group.name + "] has no " + key + "= (" + what + ")");
      return std::nullopt;
    }
    return value(group.name, key);
  }

  void read_groups(Recipe *out) {
    std::vector<int> numbers;
    for (const RecipeGroupLines &group : index_.groups) {
      // A name such as "image x" or "image 01" also gives 0 and ends up as an unknown group.
      int number = image_number(group.name);
      if (number > 0) {
        numbers.push_back(number);
      } else if (group.name != kRecipeGroup && group.name != kSerialGroup) {
        error(group.line, "unknown group [" + group.name +
                              "]: a recipe has [recipe], [image 1], [image 2], ... and [serial]");
      }
    }
    *out = Recipe{};
    read_recipe_group(out);
    // Burn order follows the numbers and not the position in the file. Sorting them as integers
    // puts 10 after 2, which sorting the names would not.
    std::sort(numbers.begin(), numbers.end());
    std::vector<ReadImage> images;
    for (int number : numbers) read_image(number, &images);
    // Tests the groups found and not the rows read whole, so a lone [image 1] with a bad address
    // is not also reported as a recipe without images.
    if (numbers.empty()) {
      const RecipeGroupLines *recipe = index_.group(kRecipeGroup);
      error(recipe != nullptr ? recipe->line : 1,
            "the recipe has no images: add [image 1] with address= and file=");
    }
    // Overlaps can be judged only once every row has been read, since a row may collide with any
    // other.
    check_images(images);
    for (const ReadImage &read : images) out->images.push_back(read.image);
    // Comes last because the serial number is compared with the image ranges.
    if (index_.group(kSerialGroup) != nullptr) read_serial(images, out);
  }

  void read_recipe_group(Recipe *out) {
    const RecipeGroupLines *group = index_.group(kRecipeGroup);
    if (group == nullptr) {
      error(1, "there is no [recipe] group: a recipe begins with [recipe] and chip=");
      return;
    }
    refuse_unknown_keys(*group, kRecipeKeys);
    // Format may be absent, and then nothing is checked; when present it must be exactly the known
    // one, apart from blanks around it.
    if (has_key(*group, "format")) {
      std::optional<std::string> format = value(kRecipeGroup, "format");
      if (format && trimmed(*format) != kFormat) {
        error(index_.line_of(kRecipeGroup, "format"),
              "format " + quoted(trimmed(*format)) + " is not known (this version reads format " +
                  kFormat + ")");
      }
    }
    std::optional<std::string> chip = required(*group, "chip", "the chip code, e.g. RM7");
    // Stores the download code and not the text: chip=RM7_LV leaves "RM7" in the recipe.
    if (chip && !recipe_chip_code(trimmed(*chip), &out->chip)) {
      error(index_.line_of(kRecipeGroup, "chip"),
            "unknown chip " + quoted(trimmed(*chip)) +
                ": the download takes RM7, RM7_LV, RM6, KV66 and SK01 to SK08 (SK07_i, SK07_e, "
                "SK08_i, SK08_e)");
    }
  }

  void read_image(int number, std::vector<ReadImage> *images) {
    const std::string name = image_group(number);
    // The group exists: number came from a name in the index, and image_number accepts only the
    // spelling that image_group produces.
    const RecipeGroupLines &group = *index_.group(name);
    refuse_unknown_keys(group, kImageKeys);
    ReadImage read;
    read.number = number;
    // Cleared by whatever leaves the row without an address or a size. Reading goes on all the
    // same, so a bad address and a missing file are reported together.
    bool complete = true;

    std::optional<std::string> address = required(group, "address", "the flash start address");
    if (!address) {
      complete = false;
    } else if (!recipe_parse_address(trimmed(*address), &read.image.address)) {
      error(index_.line_of(name, "address"),
            "bad address " + quoted(trimmed(*address)) +
                ": hexadecimal, with or without 0x, from 0 to 0xffffffff");
      complete = false;
    }

    std::optional<std::string> file = required(group, "file", "the image file");
    if (!file) {
      complete = false;
    } else if (file->empty()) {
      error(index_.line_of(name, "file"), "file= is empty: name the image file");
      complete = false;
    } else {
      read.image.file = canonical_path(*file, folder_);
      // measure stands first so that it runs even when complete is already false; the other way
      // round, a bad address would hide a problem with the file.
      complete = measure(name, &read.image) && complete;
    }

    // A bad hash leaves complete alone: the row still has its address and size and can take part
    // in the overlap checks, while the error by itself makes the read fail.
    if (has_key(group, "sha256")) {
      std::optional<std::string> sha = value(name, "sha256");
      if (sha && !sha256_text(trimmed(*sha), &read.image.sha256)) {
        error(index_.line_of(name, "sha256"),
              "bad sha256 " + quoted(trimmed(*sha)) + ": 64 hexadecimal digits");
      }
    }
    if (complete) images->push_back(read);
  }

  bool measure(const std::string &name, RecipeImage *image) {
    std::string why;
    // Problems with the file's contents are reported on the file= line, the setting the user has
    // to change.
    const int line = index_.line_of(name, "file");
    if (!size_of_(image->file, &image->size, &why)) {
      error(line, "image file " + quoted(image->file) + ": " + why);
      return false;
    }
    if (image->size == 0) {
      error(line, "image file " + quoted(image->file) + " is empty");
      return false;
    }
    return true;
  }

  // Ranges and overlaps of the rows that were read whole.
  void check_images(const std::vector<ReadImage> &images) {
    // Filled in step with images, so the index pairs from overlapping_images fit both vectors;
    // images adds the group numbers, which can have gaps.
    std::vector<RecipeImage> plain;
    for (const ReadImage &read : images) {
      plain.push_back(read.image);
      std::string problem = image_range_problem(read.image);
      if (!problem.empty()) error(index_.line_of(image_group(read.number), "address"), problem);
    }
    for (const auto &[i, j] : overlapping_images(plain)) {
      // Rows are sorted by number, so j is the one with the higher number, and its address= line
      // gets the error wherever the group stands in the file.
      error(index_.line_of(image_group(images[j].number), "address"),
            overlap_text(image_group(images[j].number), plain[j], image_group(images[i].number),
                         plain[i]));
    }
  }

  void read_serial(const std::vector<ReadImage> &images, Recipe *out) {
    const RecipeGroupLines &group = *index_.group(kSerialGroup);
    // Lets the later steps tell whether [serial] itself had a problem, apart from errors already
    // found in the images.
    const size_t errors_before = errors_.size();
    refuse_unknown_keys(group, kSerialKeys);
    SerialRule rule;
    std::optional<std::string> text =
        required(group, "address", "the flash address of its first byte");
    if (text && !recipe_parse_address(trimmed(*text), &rule.address)) {
      serial_error("address", "bad address " + quoted(trimmed(*text)) +
                                  ": hexadecimal, with or without 0x, from 0 to 0xffffffff");
    }
    uint64_t number = 0;
    text = required(group, "width", "its size in bytes, 1 to 8");
    if (text) {
      // Decimal digits only, so "0x4" is refused. The range tests run only after read_digits has
      // succeeded, so they see the value just read.
      if (!read_digits(trimmed(*text), 0, 10, UINT64_MAX, &number) || number < 1 || number > 8) {
        serial_error("width", "bad width " + quoted(trimmed(*text)) + ": 1 to 8 bytes");
      } else {
        rule.width = static_cast<unsigned>(number);
      }
    }
    text = required(group, "order", "little or big");
    if (text && !byte_order_from_name(trimmed(*text).c_str(), &rule.order)) {
      serial_error("order", "bad order " + quoted(trimmed(*text)) + ": little or big");
    }
    text = required(group, "first", "the first board's value");
    if (text && !read_number(trimmed(*text), &rule.first)) {
      serial_error("first", "bad first value " + quoted(trimmed(*text)) +
                                ": a decimal or 0x-hexadecimal number below 2^64");
    }
    text = required(group, "step", "what each next board adds");
    if (text && !read_number(trimmed(*text), &rule.step)) {
      serial_error("step", "bad step " + quoted(trimmed(*text)) +
                               ": a decimal or 0x-hexadecimal number below 2^64");
    }
    // The rule is judged only when the group had no error; otherwise the default of a field that
    // could not be read would draw a second, misleading message.
    if (errors_.size() != errors_before) return;
    for (const SerialProblem &problem : serial_rule_problems(rule)) {
      serial_error(serial_key(problem.field), problem.text);
    }
    // Holds only the rows read whole, so the serial number is not compared with a row whose
    // address or size is unknown.
    for (const ReadImage &read : images) {
      if (item_ranges_overlap(serial_range(rule), image_range(read.image))) {
        serial_error("address", serial_overlap_text(rule, image_group(read.number), read.image));
      }
    }
    // A serial number that breaks a rule or overlaps an image is left out, and has_serial stays
    // false.
    if (errors_.size() != errors_before) return;
    out->has_serial = true;
    out->serial = rule;
  }

  void serial_error(const char *key, const std::string &text) {
    error(index_.line_of(kSerialGroup, key), text);
  }

  std::string folder_;
  // Held by reference, not copied: the function must outlive the reader, as it does within
  // recipe_parse.
  const RecipeImageSizer &size_of_;
  RecipeLineIndex index_;
  // Null until the line checks have passed; value() must not be called before it is loaded. Owned
  // here.
  GKeyFile *file_ = nullptr;
  std::vector<RecipeError> errors_;
};

// The whole file, or false with a sentence in *error.
bool read_recipe_file(const std::string &path, std::string *text, std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot read the recipe: ") + strerror(errno);
    return false;
  }
  struct stat info;
  // Asks about the open descriptor, so the answer concerns the very file that is read. The check
  // is needed because opening a folder for reading succeeds.
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    *error = std::string("cannot read the recipe: ") + strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    *error = "is a folder, not a recipe file";
    ok = false;
  }
  char piece[65536];
  // read may return fewer bytes than asked for, so the loop goes on until it returns 0. A call
  // interrupted by a signal is repeated.
  while (ok) {
    ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("cannot read the recipe: ") + strerror(errno);
      ok = false;
    } else if (got == 0) {
      break;
    } else if (text->size() + static_cast<size_t>(got) > kMaxRecipeBytes) {
      *error = "is larger than 1 MiB: not a recipe file";
      ok = false;
    } else {
      text->append(piece, static_cast<size_t>(got));
    }
  }
  close(fd);
  return ok;
}

}  // namespace

bool recipe_parse_address(const std::string &text, uint32_t *address) {
  uint64_t value = 0;
  // The base is 16 with or without the prefix: "8000" is 0x8000, that is 32768. Leading zeros do
  // no harm, as the limit applies to the value and not to the number of digits.
  if (!read_digits(text, has_hex_prefix(text) ? 2 : 0, 16, 0xffffffffu, &value)) return false;
  *address = static_cast<uint32_t>(value);
  return true;
}

bool recipe_chip_code(const std::string &text, std::string *code) {
  char picked[DL_CHIP_CODE_CAP];
  if (!download_chip_code(text.c_str(), picked) || !download_chip_accepted(picked)) return false;
  // download_chip_code reads only the first four characters; a recipe
  // names its chip exactly: the code itself or a chip of the chip table
  // (the stored row past the offered ones included).
  bool named = text == picked;
  for (int row = 0; row <= MCU_CONFIG_COUNT && !named; ++row) named = text == mcu_configs[row].name;
  // *code is set only after the exact match, so a refused text leaves it unchanged.
  if (!named) return false;
  *code = picked;
  return true;
}

std::string recipe_folder(const std::string &path) {
  // The path is made absolute first. For a bare "job.txt" the directory would otherwise be "." and
  // not the working directory's full path.
  std::string canonical = canonical_path(path, "");
  gchar *dir = g_path_get_dirname(canonical.c_str());
  std::string out(dir);
  g_free(dir);
  return out;
}

bool recipe_parse(const std::string &text, const std::string &recipe_dir,
                  const RecipeImageSizer &size_of, Recipe *out, std::vector<RecipeError> *errors) {
  // path_for_recipe and canonical_path both work from a canonical folder, so it is brought into
  // that form once, here.
  RecipeReader reader(canonical_path(recipe_dir, ""), size_of);
  return reader.read(text, out, errors);
}

std::string recipe_error_message(const std::string &path, const RecipeError &error) {
  if (error.line <= 0) return path + ": " + error.text;
  return path + ":" + std::to_string(error.line) + ": " + error.text;
}

bool recipe_load(const std::string &path, Recipe *out, std::vector<std::string> *messages) {
  messages->clear();
  std::string text, why;
  if (!read_recipe_file(path, &text, &why)) {
    messages->push_back(recipe_error_message(path, {0, why}));
    return false;
  }
  std::vector<RecipeError> errors;
  // On success messages stays empty, as it was cleared at the start.
  if (recipe_parse(text, recipe_folder(path), recipe_image_file_size, out, &errors)) return true;
  for (const RecipeError &error : errors) messages->push_back(recipe_error_message(path, error));
  return false;
}

std::vector<std::string> recipe_problems(const Recipe &recipe) {
  std::vector<std::string> problems;
  std::string code;
  // Stricter than reading: "RM7_LV" is a chip name that gives the code RM7, but in memory only
  // "RM7" itself passes, because the recipe keeps the code.
  if (!recipe_chip_code(recipe.chip, &code) || code != recipe.chip) {
    problems.push_back("the chip " + quoted(recipe.chip) + " is not a download chip code");
  }
  if (recipe.images.empty()) problems.push_back("the recipe has no images");
  for (size_t i = 0; i < recipe.images.size(); ++i) {
    const RecipeImage &image = recipe.images[i];
    // Rows are named by position, counted from 1, which is the number recipe_to_text gives them;
    // the numbers in a file they came from may have been others.
    const std::string label = image_group(static_cast<int>(i + 1)) + ": ";
    if (!g_path_is_absolute(image.file.c_str())) {
      problems.push_back(label + "the path " + quoted(image.file) + " is not absolute");
    }
    // The explicit length matters: with it GLib also refuses a NUL inside the path, where a call
    // on a C string would stop at it and accept the rest unseen.
    if (!g_utf8_validate(image.file.data(), static_cast<gssize>(image.file.size()), nullptr)) {
      problems.push_back(label + "the path is not UTF-8 text (or holds a NUL byte)");
    }
    if (image.size == 0) problems.push_back(label + "the image is empty");
    std::string range = image_range_problem(image);
    if (!range.empty()) problems.push_back(label + range);
    if (!image.sha256.empty() && !sha256_lower_text(image.sha256)) {
      problems.push_back(label + "the sha256 is not 64 lower-case hexadecimal digits");
    }
  }
  for (const auto &[i, j] : overlapping_images(recipe.images)) {
    problems.push_back(overlap_text(image_group(static_cast<int>(j + 1)), recipe.images[j],
                                    image_group(static_cast<int>(i + 1)), recipe.images[i]));
  }
  // Here the overlap check runs even when the rule has problems of its own, unlike in read_serial,
  // which stops after them.
  if (recipe.has_serial) {
    for (const SerialProblem &problem : serial_rule_problems(recipe.serial)) {
      problems.push_back("serial: " + problem.text);
    }
    for (size_t i = 0; i < recipe.images.size(); ++i) {
      if (item_ranges_overlap(serial_range(recipe.serial), image_range(recipe.images[i]))) {
        problems.push_back(serial_overlap_text(recipe.serial, image_group(static_cast<int>(i + 1)),
                                               recipe.images[i]));
      }
    }
  }
  return problems;
}

std::string recipe_to_text(const Recipe &recipe, const std::string &recipe_dir) {
  // path_for_recipe compares paths as text and expects this canonical form.
  const std::string folder = canonical_path(recipe_dir, "");
  GKeyFile *file = g_key_file_new();
  g_key_file_set_string(file, kRecipeGroup, "format", kFormat);
  g_key_file_set_string(file, kRecipeGroup, "chip", recipe.chip.c_str());
  // With neither a group nor a key, GLib places the comment above the first group. It adds the "#"
  // itself, so the text starts with the blank that follows it.
  g_key_file_set_comment(file, nullptr, nullptr,
                         " Batch recipe: the images burnt into every board, and its serial number",
                         nullptr);
  for (size_t i = 0; i < recipe.images.size(); ++i) {
    const RecipeImage &image = recipe.images[i];
    // Rows are numbered anew from 1, so a recipe read from [image 1] and [image 5] is written with
    // [image 1] and [image 2] in the same burn order.
    const std::string group = image_group(static_cast<int>(i + 1));
    g_key_file_set_string(file, group.c_str(), "address",
                          format_start_address(image.address).c_str());
    // The setter escapes what the key file format needs, such as backslashes, and value() undoes
    // that when the file is read.
    g_key_file_set_string(file, group.c_str(), "file", path_for_recipe(image.file, folder).c_str());
    if (!image.sha256.empty()) {
      g_key_file_set_string(file, group.c_str(), "sha256", image.sha256.c_str());
    }
  }
  if (recipe.has_serial) {
    const SerialRule &rule = recipe.serial;
    // The largest 64-bit number has 20 decimal digits, 21 characters with the NUL.
    char number[24];
    g_key_file_set_string(file, kSerialGroup, "address",
                          format_start_address(rule.address).c_str());
    g_key_file_set_string(file, kSerialGroup, "width", std::to_string(rule.width).c_str());
    g_key_file_set_string(file, kSerialGroup, "order", byte_order_name(rule.order));
    // Written without a prefix, which read_number takes as decimal, so the value comes back
    // unchanged.
    snprintf(number, sizeof number, "%" PRIu64, rule.first);
    g_key_file_set_string(file, kSerialGroup, "first", number);
    snprintf(number, sizeof number, "%" PRIu64, rule.step);
    g_key_file_set_string(file, kSerialGroup, "step", number);
  }
  gsize length = 0;
  gchar *data = g_key_file_to_data(file, &length, nullptr);
  // Copied with its length before the buffer from GLib, which the caller owns, is freed.
  std::string text(data, length);
  g_free(data);
  g_key_file_free(file);
  return text;
}

bool recipe_save(const std::string &path, const Recipe &recipe,
                 std::vector<std::string> *messages) {
  messages->clear();
  for (const std::string &problem : recipe_problems(recipe)) {
    messages->push_back(path + ": " + problem);
  }
  // All problems are gathered first and any one of them stops the save, so the file at path is not
  // touched for a recipe that breaks a rule.
  if (!messages->empty()) return false;
  const std::string text = recipe_to_text(recipe, recipe_folder(path));
  std::string why;
  if (!write_file_whole(path, text, 0644, true, &why)) {
    messages->push_back(path + ": cannot write the recipe: " + why);
    return false;
  }
  return true;
}
