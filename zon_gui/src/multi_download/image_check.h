// The check of a batch's images before anything is burned, off the main
// loop: each image's stamp (so that a job can tell later whether its image
// changed) and, where the recipe expects one, its SHA-256 (a tampered image
// refuses the whole batch). Hashing a large image takes seconds, which the
// window must not wait for. No GTK.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_fingerprint.h"

struct ImageToCheck {
  std::string file;
  std::string expected_sha256;  // 64 lower-case hex digits, or empty: no hash expected
  bool want_sha256 = false;     // hash it all the same (a recipe being saved)
};

struct ImageCheckResult {
  bool ok = false;
  // One line per image that failed (missing, unreadable, a digest other
  // than the one expected, naming the file and both digests).
  std::vector<std::string> problems;
  std::map<std::string, FileStamp> stamps;  // by file, for the images that passed
  std::map<std::string, std::string> sha256;  // by file, for the images hashed
};

// Checks `images` (duplicates are checked once) on a thread of its own and
// calls `done` on the main loop (the default main context) once with what
// it found. Main thread.
void check_images_async(std::vector<ImageToCheck> images,
                        std::function<void(const ImageCheckResult &result)> done);

// The same, on the calling thread (for the headless command and tests).
ImageCheckResult check_images(const std::vector<ImageToCheck> &images);
