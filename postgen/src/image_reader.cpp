// Reading and hashing the firmware image (see image_reader.h).
//
// The hand-over: a ring of SLICE_COUNT slices; slice i of the image (its
// SLICE_SIZE bytes from i * SLICE_SIZE on) goes to ring slot i % SLICE_COUNT.
// Slices are claimed for reading in order, one at a time, under the pipe's
// mutex; a slot's state says who owns its bytes: free (nobody; the next
// claim may take it), reading (whoever claimed it), filled (the hasher).
// The reader thread claims and reads ahead while slots are free. The hasher
// takes the slices in order; when the one it needs has not been claimed yet
// (the reader is not getting the processor on a busy machine), it reads that
// slice itself rather than wait, so a run is never slower than reading and
// hashing by turns. A failed read marks the pipe failed; a hasher that stops
// early marks it stopped; either ends the reader.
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

// Slices small enough to be still in the cache when the hasher takes them,
// and enough of them (2 MiB in all) that the reader can run ahead through a
// few milliseconds without the processor. Measured against 1 MiB x 4 and
// 1 MiB x 8 on 256 MiB images: as fast or faster, with less memory.
constexpr size_t SLICE_SIZE = size_t(256) << 10;
constexpr size_t SLICE_COUNT = 8;

enum class slot_state_t { free, reading, filled };

struct slice_t {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    slot_state_t state = slot_state_t::free;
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
    SlicePipe(int fd, uint64_t size) : fd_(fd), size_(size), slice_total_((size + SLICE_SIZE - 1) / SLICE_SIZE) {}

    // Allocates the slots; false when there is no memory for them.
    bool allocate()
    {
        for (slice_t& slice : slices_) {
            slice.bytes.reset(new (std::nothrow) uint8_t[SLICE_SIZE]);
            if (!slice.bytes) return false;
        }
        return true;
    }

    // Claims the next slice once its slot is free and reads it. False when
    // every slice is claimed, a read failed or the hasher stopped. Called by
    // the reader thread.
    bool read_ahead()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            return stopped_ || failed_ || next_claim_ == slice_total_ || slot(next_claim_).state == slot_state_t::free;
        });
        if (stopped_ || failed_ || next_claim_ == slice_total_) return false;
        return claim_and_read(lock);
    }

    // Adds the next slice to `stream`: the reader's, once filled, or read
    // here when nobody has claimed it yet. False when a read failed first.
    // Called by the hasher.
    bool hash_next(sha256_stream_t& stream)
    {
        const uint64_t index = hashed_slices_;
        slice_t& slice = slot(index);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || slice.state == slot_state_t::filled || next_claim_ == index; });
        if (slice.state != slot_state_t::filled && (failed_ || !claim_and_read(lock))) return false;
        lock.unlock();
        sha256_update(stream, slice.bytes.get(), slice.length);
        lock.lock();
        slice.state = slot_state_t::free;
        lock.unlock();
        changed_.notify_all();
        ++hashed_slices_;
        return true;
    }

    bool all_hashed() const { return hashed_slices_ == slice_total_; }

    // Ends a reader that waits for a slot the hasher will never free.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    slice_t& slot(uint64_t index) { return slices_[index % SLICE_COUNT]; }

    // Claims the next slice (its slot is free) and reads it, with `lock`
    // released while reading: the slot is the caller's until it is marked
    // filled. On a failed read the pipe is marked failed. `lock` is held on
    // return; the other side has been woken.
    bool claim_and_read(std::unique_lock<std::mutex>& lock)
    {
        const uint64_t index = next_claim_++;
        slice_t& slice = slot(index);
        slice.state = slot_state_t::reading;
        lock.unlock();
        const uint64_t offset = index * SLICE_SIZE;
        const uint64_t left = size_ - offset;
        slice.length = left < SLICE_SIZE ? static_cast<size_t>(left) : SLICE_SIZE;
        const bool read = read_exactly(fd_, slice.bytes.get(), slice.length, offset);
        lock.lock();
        if (read) {
            slice.state = slot_state_t::filled;
        } else {
            failed_ = true;
        }
        changed_.notify_all();
        return read;
    }

    const int fd_;
    const uint64_t size_;
    const uint64_t slice_total_;
    slice_t slices_[SLICE_COUNT];
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    bool failed_ = false;
    bool stopped_ = false;
    uint64_t next_claim_ = 0;
    // The hasher's own.
    uint64_t hashed_slices_ = 0;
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
            while (pipe.read_ahead()) {
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the hasher reads every slice itself.
    }
    while (!pipe.all_hashed() && pipe.hash_next(stream)) {
    }
    if (reader.joinable()) {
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
