// The image files of a recipe as files: their sizes for the range checks,
// their SHA-256, and the check a batch makes before it burns anything, that
// every image is still the one the recipe means. No GTK; any thread (the
// hashes read whole files: keep them off the main loop for large images).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_fingerprint.h"
#include "recipe.h"

// The size of the image file at `path`, following symbolic links: true with
// *size set for a regular file the process may read; false with *error set
// ("no such file", "not a regular file", "cannot be read: Permission
// denied", ...) otherwise. This is the RecipeImageSizer of real files.
bool recipe_image_file_size(const std::string &path, uint64_t *size, std::string *error);

// The SHA-256 of the whole file at `path` as 64 lower-case hex digits, read
// in pieces so that an image of any size takes little memory. True with
// *hex set; false with *error set (as recipe_image_file_size words it) when
// it is no regular file or cannot be read.
bool recipe_file_sha256(const std::string &path, std::string *hex, std::string *error);

// Checks every image of `recipe` before a batch burns it: an image with an
// expected SHA-256 must hash to it, and every image must still have the
// size the recipe was read with (the overlap checks relied on it). Returns one
// message per image that fails, in row order, empty when all pass, such as
//   "/srv/img/boot.bin: SHA-256 is 3a...e1 but the recipe expects 9f...08"
//   "/srv/img/boot.bin: no such file"
//   "/srv/img/boot.bin: is 6200 bytes now; the recipe was read with 6144"
// With `fingerprints`, every image is hashed, those without an expected
// digest too, and *fingerprints receives one per image in row order: the
// digest and the stamp of the very bytes hashed (the file is stamped before
// and after it is read, and one that changed meanwhile fails with "the file
// changed while it was read"), so that jobs stamped with them burn exactly
// the bytes checked. Meaningful only when no message was returned.
std::vector<std::string> recipe_check_images(const Recipe &recipe,
                                             std::vector<FileFingerprint> *fingerprints = nullptr);
