// The image reader: the digest of every size around the slice boundaries
// equals the one-shot hash, and a file that cannot be read, is too large, or
// changes between opening and hashing is refused.
#include "image_reader.h"

#include "tool_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kSlice = uint64_t(256) << 10;  // the reader's slice size

std::vector<uint8_t> pattern_bytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 2463534242u;
    for (uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = uint8_t(x);
    }
    return bytes;
}

std::string hex_of(const sha256_t& digest)
{
    return bytes_to_hex(digest.hash, sizeof digest.hash);
}

TEST(ImageReaderTest, DigestOfEverySizeAroundTheSlicesMatchesTheOneShotHash)
{
    ScratchDir dir;
    // Empty, within one slice, on and around slice boundaries, and more
    // slices than the ring holds.
    for (const uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(64), kSlice - 1, kSlice, kSlice + 1,
                                8 * kSlice + 3, 4 * kMiB + 3, 9 * kMiB + 17}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = pattern_bytes(size_t(size));
        write_bytes(dir / "image.bin", bytes);
        sha256_t expected{};
        ASSERT_EQ(sha256(bytes.data(), uint32_t(bytes.size()), expected), 0);
        ImageFile image(dir / "image.bin");
        ASSERT_TRUE(image.opened());
        EXPECT_EQ(image.size(), size);
        sha256_t digest{};
        ASSERT_EQ(image.hash(digest), image_hash_result_t::ok);
        EXPECT_EQ(hex_of(digest), hex_of(expected));
        EXPECT_EQ(digest.hash_size, 32u);
    }
}

TEST(ImageReaderTest, RefusesWhatCannotBeSigned)
{
    ScratchDir dir;
    sha256_t digest{};
    ImageFile missing(dir / "absent.bin");
    EXPECT_FALSE(missing.opened());
    EXPECT_EQ(missing.hash(digest), image_hash_result_t::read_failed);
    ImageFile directory(dir.path());
    EXPECT_FALSE(directory.opened()) << "a directory is no image";

    // Larger than 32 bits, without taking disk space.
    const int fd = ::open((dir / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(IMAGE_MAX_SIZE) + 1), 0);
    ::close(fd);
    ImageFile huge(dir / "huge.bin");
    ASSERT_TRUE(huge.opened());
    EXPECT_EQ(huge.size(), IMAGE_MAX_SIZE + 1);
    EXPECT_EQ(huge.hash(digest), image_hash_result_t::too_large);
}

TEST(ImageReaderTest, AFileChangedAfterOpeningIsRefused)
{
    // Whatever the change, the digest would be of neither the old image nor
    // the new one.
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"shrunk", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), off_t(kMiB)), 0); }},
        {"grown",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << "more";
         }},
        {"rewritten in place",
         [](const std::string& path) {
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir / "image.bin", pattern_bytes(size_t(3 * kMiB)));
        ImageFile image(dir / "image.bin");
        ASSERT_TRUE(image.opened());
        c.change(dir / "image.bin");
        sha256_t digest{};
        EXPECT_EQ(image.hash(digest), image_hash_result_t::read_failed);
    }
}

}  // namespace
