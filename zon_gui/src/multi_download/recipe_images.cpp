// Sizes, hashes and the pre-burn check of a recipe's image files; see
// recipe_images.h.
#include "recipe_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sha256.h"

namespace {

// A regular file opened for reading, closed on every way out. Opening (not
// testing permissions with access()) is what tells whether this process can
// read it; O_NONBLOCK keeps a FIFO put where an image was from blocking the
// open, and the type is checked on the open file, so nothing can swap it
// between the check and the reading.
class ImageFile {
 public:
  explicit ImageFile(const std::string &path)
      : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    struct stat info;
    if (fd_ < 0) {
      error_ = errno == ENOENT ? "no such file" : reason(errno);
    } else if (fstat(fd_, &info) != 0) {
      error_ = reason(errno);
    } else if (!S_ISREG(info.st_mode)) {
      error_ = "not a regular file";
    } else {
      size_ = static_cast<uint64_t>(info.st_size);
      return;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ~ImageFile() {
    if (fd_ >= 0) close(fd_);
  }
  ImageFile(const ImageFile &) = delete;
  ImageFile &operator=(const ImageFile &) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  const std::string &error() const { return error_; }

  static std::string reason(int error_number) {
    return std::string("cannot be read: ") + strerror(error_number);
  }

 private:
  int fd_;
  uint64_t size_ = 0;
  std::string error_;
};

std::string hex_of(const uint8_t *bytes, size_t count) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// The digest and the number of bytes hashed.
bool hash_file(const std::string &path, std::string *hex, uint64_t *bytes, std::string *error) {
  ImageFile file(path);
  if (!file.ok()) {
    *error = file.error();
    return false;
  }
  sha256_stream_t stream;
  sha256_init(stream);
  *bytes = 0;
  std::vector<uint8_t> piece(1 << 20);
  for (;;) {
    ssize_t got = read(file.fd(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = ImageFile::reason(errno);
      return false;
    }
    if (got == 0) break;
    sha256_update(stream, piece.data(), static_cast<size_t>(got));
    *bytes += static_cast<uint64_t>(got);
  }
  sha256_t digest;
  sha256_final(stream, digest);
  *hex = hex_of(digest.hash, digest.hash_size);
  return true;
}

std::string size_changed(const RecipeImage &image, uint64_t size) {
  return image.file + ": is " + std::to_string(size) + " bytes now; the recipe was read with " +
         std::to_string(image.size);
}

}  // namespace

bool recipe_image_file_size(const std::string &path, uint64_t *size, std::string *error) {
  ImageFile file(path);
  if (!file.ok()) {
    *error = file.error();
    return false;
  }
  *size = file.size();
  return true;
}

bool recipe_file_sha256(const std::string &path, std::string *hex, std::string *error) {
  uint64_t bytes = 0;
  return hash_file(path, hex, &bytes, error);
}

std::vector<std::string> recipe_check_images(const Recipe &recipe,
                                             std::vector<FileFingerprint> *fingerprints) {
  std::vector<std::string> messages;
  if (fingerprints != nullptr) fingerprints->assign(recipe.images.size(), FileFingerprint{});
  for (size_t i = 0; i < recipe.images.size(); ++i) {
    const RecipeImage &image = recipe.images[i];
    std::string error, actual;
    uint64_t size = 0;
    if (image.sha256.empty() && fingerprints == nullptr) {
      if (!recipe_image_file_size(image.file, &size, &error)) {
        messages.push_back(image.file + ": " + error);
      } else if (size != image.size) {
        messages.push_back(size_changed(image, size));
      }
      continue;
    }
    // Stamped by path around the reading: a file replaced by another (a
    // rename) changes its inode, one written to its time or size.
    FileStamp before, after;
    std::string stamp_error;
    if (!file_stamp(image.file, &before, &stamp_error)) {
      // Worded as the sizes are ("no such file", "not a regular file").
      if (recipe_image_file_size(image.file, &size, &error)) error = stamp_error;
      messages.push_back(image.file + ": " + error);
    } else if (!hash_file(image.file, &actual, &size, &error)) {
      messages.push_back(image.file + ": " + error);
    } else if (!file_stamp(image.file, &after, &error) || after != before || size != before.size) {
      messages.push_back(image.file + ": the file changed while it was read");
    } else if (!image.sha256.empty() && actual != image.sha256) {
      messages.push_back(image.file + ": SHA-256 is " + actual + " but the recipe expects " +
                         image.sha256);
    } else if (size != image.size) {
      // The right image, but not the one whose size the overlap checks used.
      messages.push_back(size_changed(image, size));
    } else if (fingerprints != nullptr) {
      (*fingerprints)[i] = FileFingerprint{before, actual};
    }
  }
  return messages;
}
