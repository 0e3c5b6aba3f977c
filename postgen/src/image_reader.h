// Reading and hashing the firmware image, the one way postgen reads it.
//
// Hashing runs at about the speed of the SHA instructions, and copying the
// image out of the page cache costs a good part of that again. So a reader
// thread fills fixed slices of the image while the caller hashes the slices
// before them: the run then costs little more than the hashing, and memory
// stays at a few slices whatever the image size. The image is read, not
// mapped: one that shrinks while it is hashed then gives a short read, which
// is reported, where a mapping would end the program with SIGBUS.
//
// The image size is limited to 32 bits: the post data records it in 32 bits
// and the digest covers 32-bit lengths, so a larger image is refused rather
// than signed under a wrapped size.
#pragma once

#include "sha256.h"

#include <cstdint>
#include <ctime>
#include <string>

// Largest image postgen signs.
constexpr uint64_t IMAGE_MAX_SIZE = UINT32_MAX;

enum class image_hash_result_t {
    ok,
    read_failed,  // a read error, or the file shrank, grew or was rewritten while it was read
    too_large,    // more than IMAGE_MAX_SIZE bytes
    no_memory,    // the slices could not be allocated
};

// One open image file. Single owner; the reader thread lives only inside
// hash() and has ended when it returns.
class ImageFile {
public:
    // Opens the regular file at `path` for reading; test opened().
    explicit ImageFile(const std::string& path);
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // True when the path named a regular file that could be opened.
    bool opened() const { return fd >= 0; }
    // Size in bytes when it was opened.
    uint64_t size() const { return file_size; }

    // Hashes the whole image into `digest` (called once, from the thread
    // that owns the object). The file must keep the size and modification
    // time it had when opened until the end, or the result is read_failed.
    image_hash_result_t hash(sha256_t& digest);

private:
    int fd = -1;
    uint64_t file_size = 0;
    struct timespec modified {};
};
