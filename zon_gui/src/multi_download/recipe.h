// A batch recipe: everything a line operator's batch burns into each board,
// kept in a file so that the start addresses, images, chip and serial
// number are typed once. A key file (GLib's GKeyFile) in UTF-8:
//
//   # comments start with '#'
//   [recipe]
//   format=1                  optional; the only format there is so far
//   chip=RM7                  chip for EVKs that have none configured
//
//   [image 1]                 one group per row; rows burn in the order of
//   address=0                 their numbers (1, 2, ...; gaps allowed)
//   file=demo_fw.bin          relative to the recipe's folder, or absolute
//   sha256=9f86d0...          optional: the image's expected SHA-256
//
//   [image 2]
//   address=0x8000
//   file=/srv/images/boot.bin
//
//   [serial]                  optional: a serial number per board
//   address=0x3ff000          flash address of its first byte
//   width=4                   bytes, 1 to 8
//   order=little              little or big (byte order in flash)
//   first=1000                value of the first board; decimal or 0x-hex
//   step=1                    added per board; decimal or 0x-hex
//
// Rules a recipe must keep (loading checks them all and names the line of
// each problem):
// - Addresses (image and serial) are hexadecimal with or without "0x", as
//   the window's table shows them, from 0 to 0xffffffff; everything a
//   recipe places must lie below 4 GiB (address + size <= 2^32, computed in
//   64 bits). Image ranges are half-open [address, address + size) with the
//   image file's real size, so an image file must exist, be readable and
//   not be empty; no two images overlap, and the serial number overlaps no
//   image (the item table's overlap rule; ranges that only touch are fine).
// - chip is a download chip code (RM7, KV66, SK01..SK08) or a chip name
//   that stands for one (RM7_LV, RM6, SK07_i, SK07_e, SK08_i, SK08_e); the
//   recipe keeps the code.
// - sha256 is 64 hexadecimal digits, either case; kept in lower case.
// - Every group and key must be one of the above, once: an unknown or
//   repeated one is an error, not a warning, so that a misspelt "sha265="
//   cannot quietly switch a check off.
// - Values are GKeyFile strings: leading blanks are dropped, "\s" stands
//   for a leading blank, "\n", "\t", "\r" and "\\" for their characters.
//   Blanks after an address, a number, the chip, the order or the hash are
//   ignored; a file name is taken exactly.
// Relative image paths are resolved against the folder of the recipe file
// and made canonical without following symbolic links ("." and ".." are
// folded by the text, as g_canonicalize_filename does); "~" is not
// expanded. Saving writes a path relative to the recipe's folder when the
// image lies under it, absolute otherwise, and writes the file anew:
// comments are not kept.
//
// No GTK (GLib for the key file); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial_rule.h"

struct RecipeImage {
  uint32_t address = 0;  // flash start address
  std::string file;      // absolute, canonical path
  uint64_t size = 0;     // bytes, measured when the recipe was read
  std::string sha256;    // expected digest: 64 lower-case hex digits, or empty for none

  bool operator==(const RecipeImage &o) const {
    return address == o.address && file == o.file && size == o.size && sha256 == o.sha256;
  }
};

struct Recipe {
  std::string chip;                 // download chip code, e.g. "RM7" or "KV66"
  std::vector<RecipeImage> images;  // rows in burn order
  bool has_serial = false;
  SerialRule serial;                // only when has_serial

  bool operator==(const Recipe &o) const {
    return chip == o.chip && images == o.images && has_serial == o.has_serial &&
           (!has_serial || serial == o.serial);
  }
  bool operator!=(const Recipe &o) const { return !(*this == o); }
};

// A problem found in a recipe's text.
struct RecipeError {
  int line = 0;      // 1-based line it is about; 0 when it is about no line
  std::string text;  // a sentence for the user, without a line end
};

// Finds the size of an image file for the range checks: returns true with
// *size set, or false with *error set (a sentence without the path, e.g.
// "no such file"). recipe_image_file_size (recipe_images.h) reads real
// files; tests and the fuzz target pass their own.
using RecipeImageSizer =
    std::function<bool(const std::string &path, uint64_t *size, std::string *error)>;

// Reads a recipe from the text of a file that lies in the absolute folder
// `recipe_dir` (relative image paths are resolved there) and checks every
// rule above. Returns true with *out set; or false with every problem
// found in *errors (line order; at least one), *out then unspecified.
bool recipe_parse(const std::string &text, const std::string &recipe_dir,
                  const RecipeImageSizer &size_of, Recipe *out, std::vector<RecipeError> *errors);

// Reads and checks the recipe file at `path` (absolute or relative to the
// working directory; at most 1 MiB) with the real image files. Returns true
// with *out set; or false with one message per problem in *messages, each
// "PATH:LINE: TEXT" ("PATH: TEXT" when it concerns no line, such as a file
// that cannot be read), PATH as given.
bool recipe_load(const std::string &path, Recipe *out, std::vector<std::string> *messages);

// "PATH:LINE: TEXT", or "PATH: TEXT" for line 0.
std::string recipe_error_message(const std::string &path, const RecipeError &error);

// What is wrong with a recipe in memory, as it would be saved: the rules
// above with the sizes it holds (files are not looked at), and every image
// path absolute, valid UTF-8 and without NUL bytes. One sentence per
// problem, naming the row ("image 2: ..."); empty when it can be saved.
std::vector<std::string> recipe_problems(const Recipe &recipe);

// The text of `recipe` for a file in the absolute folder `recipe_dir`, in
// the format above: [recipe] with format and chip, [image 1], [image 2], ...
// with address (as the table shows it), file and sha256 when set, then
// [serial] when the recipe has one (first and step in decimal).
std::string recipe_to_text(const Recipe &recipe, const std::string &recipe_dir);

// Writes `recipe` to `path` when recipe_problems finds nothing, with image
// paths relative to the folder of `path` where they lie under it. The text
// goes to a temporary file that is renamed over `path`, so a failed save
// leaves any earlier file whole. Returns false with the problems (or the
// reason the file could not be written) in *messages.
bool recipe_save(const std::string &path, const Recipe &recipe,
                 std::vector<std::string> *messages);

// The folder that relative image paths of the recipe file `path` are
// resolved against: the canonical absolute form of its directory
// (relative paths are taken from the working directory).
std::string recipe_folder(const std::string &path);

// Reads a chip setting: the download code itself (RM7, KV66, SK01..SK08)
// or a chip name that stands for one (RM7_LV and RM6 give RM7 and KV66,
// SK07_i gives SK07, ...). Returns true with *code set, false for any
// other text.
bool recipe_chip_code(const std::string &text, std::string *code);

// Reads a flash address: hexadecimal digits with or without "0x", at most
// 0xffffffff. Returns false for anything else (a sign, blanks, no digit).
bool recipe_parse_address(const std::string &text, uint32_t *address);
