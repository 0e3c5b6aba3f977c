// File stamps and fingerprints: stat() for the stamp, one pass of large
// reads through the streaming SHA-256 for the digest.
#include "file_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Large enough that a read costs little next to hashing its bytes, small
// enough to stay out of the way of the caller's memory.
constexpr size_t kReadBlock = 1 << 20;

// Used for both stat() and fstat() results, so a stamp taken by path and one taken from a
// descriptor compare field by field.
FileStamp stamp_of(const struct stat& status)
{
    FileStamp stamp;
    stamp.size = uint64_t(status.st_size);
    // The seconds are widened before the multiplication so the product is formed in 64 bits:
    // 1234567890 s and 123 ns give 1234567890000000123.
    stamp.mtime_ns = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.inode = uint64_t(status.st_ino);
    stamp.device = uint64_t(status.st_dev);
    return stamp;
}

// Always returns false, so a caller can set the reason and leave in one statement. A null `error`
// drops the reason.
bool fail(std::string* error, const std::string& reason)
{
    if (error != nullptr) *error = reason;
    return false;
}

// Asks the descriptor, not the path, so a rename during the hashing cannot make the two stamps
// describe different files.
bool stamp_open_file(int fd, FileStamp* out, std::string* error)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) return fail(error, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return fail(error, "not a regular file");
    *out = stamp_of(status);
    return true;
}

// Feeds every byte of `fd` to `stream`; false with `error` on a read error.
bool hash_all(int fd, sha256_stream_t& stream, std::string* error)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[kReadBlock]);
    for (;;) {
        // A read may return fewer bytes than asked for, so only the `got` bytes are hashed and
        // only 0 means end of file.
        const ssize_t got = ::read(fd, block.get(), kReadBlock);
        if (got == 0) return true;
        if (got < 0) {
            // A signal arrived before any byte was read; nothing is lost by asking again.
            if (errno == EINTR) continue;
            return fail(error, std::strerror(errno));
        }
        sha256_update(stream, block.get(), size_t(got));
    }
}

}  // namespace

bool operator==(const FileStamp& a, const FileStamp& b)
{
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.inode == b.inode && a.device == b.device;
}

bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }

bool file_stamp(const std::string& path, FileStamp* out, std::string* error)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return fail(error, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return fail(error, "not a regular file");
    *out = stamp_of(status);
    return true;
}

bool file_fingerprint(const std::string& path, FileFingerprint* out, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, std::strerror(errno));
    FileStamp before;
    FileStamp after;
    sha256_stream_t stream;
    sha256_init(stream);
    // A directory can be opened read-only, so the regular-file check here is what refuses it
    // before any read.
    bool ok = stamp_open_file(fd, &before, error);
    if (ok) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // The order matters: the second stamp must follow the last read, or a change during the
        // reading could go unnoticed.
        ok = hash_all(fd, stream, error) && stamp_open_file(fd, &after, error);
    }
    ::close(fd);
    // Tested after the close, so the descriptor is released on success and failure alike; `error`
    // was set by the step that failed.
    if (!ok) return false;
    if (after != before) return fail(error, "the file changed while it was read");
    sha256_t digest;
    sha256_final(stream, digest);
    // `out` is written only once every check has passed, so a failed call leaves it as it was.
    out->stamp = before;
    out->sha256_hex = sha256_hex(digest);
    return true;
}

std::string sha256_hex(const sha256_t& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest.hash);
    for (uint8_t byte : digest.hash) {
        // High half first: byte 0xe3 becomes "e3".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}
