// File stamps and fingerprints against OpenSSL's SHA-256 of the same bytes:
// sizes around the hash's 64-byte block and the 1 MiB read block, a sparse
// file of a few hundred MiB, a stamp of a file beyond 4 GiB, and what makes
// two stamps differ.
#include "file_fingerprint.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Gives each test its own directory and removes it with its contents when the test leaves scope,
// including after a failed ASSERT.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a modifiable
    // string and becomes the path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zon_fp_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a scratch directory";
    path_ = pattern;
  }
  ~ScratchDir() {
    // The overload taking an error code reports a failed removal without throwing, so the
    // destructor does not throw on it.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The temporary stream closes at the end of the statement, so the bytes are flushed before the
// caller opens or stamps the file.
void write_bytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The same size and seed give the same bytes, so a failing case can be repeated.
std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char &byte : bytes) byte = char(generator());
  return bytes;
}

// OpenSSL's digest of the file, read independently of the code under test.
std::string openssl_sha256_hex(const std::string &path) {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 16);
  // The last, partial block makes read() fail while gcount() is still positive; without the second
  // test those bytes would be left out of the digest.
  while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context, block.data(), size_t(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  char hex[2 * EVP_MAX_MD_SIZE + 1] = {};
  // Each call writes two digits and a terminator, which the next call overwrites.
  for (unsigned i = 0; i < length; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// A file of `size` bytes that holds only `tail` at its end; the rest is a
// hole, so it costs no disk.
void make_sparse(const std::string &path, uint64_t size, const std::string &tail) {
  // An ASSERT that fails here ends only this helper, not the test that called it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extends the empty file without writing data; the extended range reads as zeros.
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  // Places the tail so that its last byte is the file's last byte, leaving the size unchanged.
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(size - tail.size())), ssize_t(tail.size()));
  ::close(fd);
}

TEST(FileFingerprint, DigestsAgreeWithOpenSslAroundBlockEdges) {
  ScratchDir dir;
  const size_t mib = 1 << 20;
  // 55 is the largest remainder whose padding fits in the same block and 56 the first that needs
  // another; 63 to 65 straddle a full block. The values around 1 MiB do the same for the read
  // block, and the last one spans several reads.
  const size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 4095, mib - 1, mib, mib + 1, 3 * mib + 17};
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = dir / ("image_" + std::to_string(size));
    // Using the size as the seed gives each file its own content.
    write_bytes(path, random_bytes(size, unsigned(size)));
    FileFingerprint fingerprint;
    std::string error;
    ASSERT_TRUE(file_fingerprint(path, &fingerprint, &error)) << error;
    EXPECT_EQ(fingerprint.sha256_hex, openssl_sha256_hex(path));
    EXPECT_EQ(fingerprint.stamp.size, size);
    FileStamp stamp;
    ASSERT_TRUE(file_stamp(path, &stamp, &error)) << error;
    // Compares a stamp taken by path with one taken from the open descriptor; nothing wrote to the
    // file in between.
    EXPECT_EQ(stamp, fingerprint.stamp);
  }
}

// Covers the path where the first read already returns 0 and the digest comes from padding alone,
// checked against a constant instead of OpenSSL.
TEST(FileFingerprint, EmptyFileHasTheKnownDigest) {
  ScratchDir dir;
  write_bytes(dir / "empty", "");
  FileFingerprint fingerprint;
  std::string error;
  ASSERT_TRUE(file_fingerprint(dir / "empty", &fingerprint, &error)) << error;
  EXPECT_EQ(fingerprint.sha256_hex,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileFingerprint, LargeSparseFileIsHashedWhole) {
  ScratchDir dir;
  // The 16-byte tail starts 9 bytes before the 300 MiB mark and ends 7 bytes after it, so a digest
  // that missed the final short read would differ.
  const uint64_t size = (uint64_t(300) << 20) + 7;
  make_sparse(dir / "sparse", size, "end of the image");
  FileFingerprint fingerprint;
  std::string error;
  ASSERT_TRUE(file_fingerprint(dir / "sparse", &fingerprint, &error)) << error;
  EXPECT_EQ(fingerprint.stamp.size, size);
  EXPECT_EQ(fingerprint.sha256_hex, openssl_sha256_hex(dir / "sparse"));
}

TEST(FileFingerprint, StampHoldsSizesBeyondFourGiB) {
  ScratchDir dir;
  // Truncated to 32 bits this size would read as 1 GiB + 3. Only the stamp is taken, so no data
  // has to be read.
  const uint64_t size = (uint64_t(5) << 30) + 3;
  make_sparse(dir / "huge", size, "x");
  FileStamp stamp;
  std::string error;
  ASSERT_TRUE(file_stamp(dir / "huge", &stamp, &error)) << error;
  EXPECT_EQ(stamp.size, size);
}

TEST(FileFingerprint, WhatIsNotARegularFileIsRefusedWithAReason) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "a_directory");
  ASSERT_EQ(::mkfifo((dir / "a_fifo").c_str(), 0600), 0);
  // The missing path fails in the system call itself, while the directory and the FIFO are found
  // but refused by the regular-file check.
  for (const char *name : {"missing", "a_directory", "a_fifo"}) {
    SCOPED_TRACE(name);
    FileStamp stamp;
    std::string error;
    EXPECT_FALSE(file_stamp(dir / name, &stamp, &error));
    EXPECT_FALSE(error.empty());
    if (std::string(name) == "a_fifo") continue;  // opening a FIFO for reading would wait for a writer
    FileFingerprint fingerprint;
    // Cleared so that the check below sees the reason from file_fingerprint, not the one
    // file_stamp left.
    error.clear();
    EXPECT_FALSE(file_fingerprint(dir / name, &fingerprint, &error));
    EXPECT_FALSE(error.empty());
  }
}

// Each way a file can change after its stamp was taken, and one that is not
// a change.
TEST(FileStamp, TellsWhetherTheFileChangedSince) {
  // `change` acts on the file between the two stamps; the lambdas capture nothing, so they convert
  // to plain function pointers. `spare` is a second path in the same directory, for the rename
  // case.
  struct Row {
    const char *what;
    void (*change)(const std::string &path, const std::string &spare);
    bool changed;
  };
  const Row rows[] = {
      {"left alone", [](const std::string &, const std::string &) {}, false},
      {"read again", [](const std::string &path, const std::string &) {
         // Reading may move the access time, which is not part of a stamp.
         std::ifstream in(path);
         std::string ignored;
         in >> ignored;
       }, false},
      {"same size, new time", [](const std::string &path, const std::string &) {
         // "IMAGE-B" is as long as "IMAGE-A", so the size cannot reveal the change. The
         // modification time is set explicitly so that the result does not depend on the clock's
         // resolution.
         write_bytes(path, "IMAGE-B");
         const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123}};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       }, true},
      {"grown", [](const std::string &path, const std::string &) {
         // Appends to the same inode, growing the size from 7 to 11 bytes.
         std::ofstream(path, std::ios::app) << "more";
       }, true},
      {"replaced by a rename, same bytes and time", [](const std::string &path, const std::string &spare) {
         // The spare is created while the original still exists, so the two must have different
         // inodes. With size and times made equal, the inode alone tells them apart after the
         // rename.
         write_bytes(spare, "IMAGE-A");
         struct stat old_status;
         ::stat(path.c_str(), &old_status);
         const timespec times[2] = {old_status.st_atim, old_status.st_mtim};
         ::utimensat(AT_FDCWD, spare.c_str(), times, 0);
         ::rename(spare.c_str(), path.c_str());
       }, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh directory for each row keeps one change from affecting the next.
    ScratchDir dir;
    const std::string path = dir / "image.bin";
    write_bytes(path, "IMAGE-A");
    FileStamp before;
    FileStamp after;
    std::string error;
    ASSERT_TRUE(file_stamp(path, &before, &error)) << error;
    row.change(path, dir / "spare.bin");
    ASSERT_TRUE(file_stamp(path, &after, &error)) << error;
    EXPECT_EQ(before != after, row.changed);
  }
}

}  // namespace
