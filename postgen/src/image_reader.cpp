// Reading and hashing the firmware image (see image_reader.h).
//
// The hand-over: a ring of SLICE_COUNT slices. The reader thread fills slice
// i % SLICE_COUNT with the i-th SLICE_SIZE bytes of the image once the hasher
// has emptied it; the hasher takes the slices in the same order. A slice's
// `filled` flag, under the pipe's mutex, says whose it is: the reader's while
// false, the hasher's while true, so the bytes themselves need no lock. A
// short read marks the pipe failed; a hasher that stops early marks it
// stopped, which ends the reader.
#include "image_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// 1 MiB slices: few hand-overs, and a slice is still in the cache when the
// hasher takes it.
constexpr size_t SLICE_SIZE = size_t(1) << 20;
constexpr size_t SLICE_COUNT = 4;

struct slice_t {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    bool filled = false;
};

// Reads exactly `size` bytes at `offset`; false on an error or an early end
// of file.
bool read_exactly(int fd, uint8_t* buffer, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

class SlicePipe {
public:
    SlicePipe(int fd, uint64_t size) : fd_(fd), size_(size) {}

    // Allocates the slices; false when there is no memory for them.
    bool allocate()
    {
        for (slice_t& slice : slices_) {
            slice.bytes.reset(new (std::nothrow) uint8_t[SLICE_SIZE]);
            if (!slice.bytes) return false;
        }
        return true;
    }

    // Fills the next slice, waiting until the hasher has emptied it. False
    // when there is nothing more to read, the read failed, or the hasher
    // stopped. Called by the reader.
    bool fill_next()
    {
        if (read_offset_ >= size_) return false;
        slice_t& slice = slices_[read_index_ % SLICE_COUNT];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !slice.filled || stopped_; });
            if (stopped_) return false;
        }
        const uint64_t left = size_ - read_offset_;
        const size_t length = left < SLICE_SIZE ? static_cast<size_t>(left) : SLICE_SIZE;
        const bool read = read_exactly(fd_, slice.bytes.get(), length, read_offset_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (read) {
                slice.length = length;
                slice.filled = true;
            } else {
                failed_ = true;
            }
        }
        changed_.notify_all();
        read_offset_ += length;
        ++read_index_;
        return read;
    }

    // Adds the next slice to `stream`, waiting until the reader has filled
    // it. False when the reader failed before filling it. Called by the
    // hasher.
    bool hash_next(sha256_stream_t& stream)
    {
        slice_t& slice = slices_[hash_index_ % SLICE_COUNT];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return slice.filled || failed_; });
            if (!slice.filled) return false;
        }
        sha256_update(stream, slice.bytes.get(), slice.length);
        hashed_ += slice.length;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slice.filled = false;
        }
        changed_.notify_all();
        ++hash_index_;
        return true;
    }

    bool all_hashed() const { return hashed_ == size_; }

    // Ends a reader that waits for a slice the hasher will never empty.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    const int fd_;
    const uint64_t size_;
    slice_t slices_[SLICE_COUNT];
    std::mutex mutex_;
    std::condition_variable changed_;
    bool failed_ = false;   // under mutex_
    bool stopped_ = false;  // under mutex_
    // The reader's own position.
    uint64_t read_offset_ = 0;
    uint64_t read_index_ = 0;
    // The hasher's own position.
    uint64_t hash_index_ = 0;
    uint64_t hashed_ = 0;
};

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

ImageFile::ImageFile(const std::string& path)
{
    const int opened_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened_fd < 0) return;
    struct stat status;
    if (::fstat(opened_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(opened_fd);
        return;
    }
    fd = opened_fd;
    file_size = static_cast<uint64_t>(status.st_size);
    modified = status.st_mtim;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

ImageFile::~ImageFile()
{
    if (fd >= 0) ::close(fd);
}

image_hash_result_t ImageFile::hash(sha256_t& digest)
{
    if (fd < 0) return image_hash_result_t::read_failed;
    if (file_size > IMAGE_MAX_SIZE) return image_hash_result_t::too_large;
    SlicePipe pipe(fd, file_size);
    if (!pipe.allocate()) return image_hash_result_t::no_memory;

    sha256_stream_t stream;
    sha256_init(stream);
    std::thread reader;
    try {
        reader = std::thread([&pipe] {
            while (pipe.fill_next()) {
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: read and hash by turns instead.
        while (pipe.fill_next() && pipe.hash_next(stream)) {
        }
    }
    if (reader.joinable()) {
        while (!pipe.all_hashed() && pipe.hash_next(stream)) {
        }
        pipe.stop();
        reader.join();
    }

    // A file that changed while it was read would be signed as something it
    // never was: neither the old image nor the new one.
    struct stat status;
    const bool unchanged = ::fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_size) == file_size &&
                           same_time(status.st_mtim, modified);
    if (!pipe.all_hashed() || !unchanged) return image_hash_result_t::read_failed;
    sha256_final(stream, digest);
    return image_hash_result_t::ok;
}
