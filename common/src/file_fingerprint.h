// What a file is, for records that must say later which bytes were used:
// a cheap stamp from the file's status (size, modification time, inode and
// device), and a full fingerprint that adds the SHA-256 of every byte.
//
// A burn records the fingerprint of its image; comparing the stamp taken at
// another time with the recorded one answers "did the file change since?"
// without reading it again. Every function may be called from any thread;
// nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <string>

#include "sha256.h"

// The file's status, as stat() reports it. Two stamps are equal when the
// file is, as far as its status can tell: the same inode on the same device,
// with the same size and modification time (nanoseconds since the epoch).
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
};

bool operator==(const FileStamp& a, const FileStamp& b);
bool operator!=(const FileStamp& a, const FileStamp& b);

// The stamp and the SHA-256 of the whole file, as 64 lower-case hexadecimal
// digits.
struct FileFingerprint {
    FileStamp stamp;
    std::string sha256_hex;
};

// Stats `path` (following links) into `out`. Returns true; false with
// `error` set to a one-line reason ("No such file or directory") when the
// path cannot be stat'ed or is not a regular file. Cheap: no data is read.
bool file_stamp(const std::string& path, FileStamp* out, std::string* error);

// Reads the whole of `path` in large blocks and hashes it. The stamp is taken
// from the open file before and after the reading; when the two differ the
// file changed while it was read, and the call fails rather than return a
// digest of bytes that were never all in the file at once. Returns true with
// `out` filled; false with `error` set (cannot open, read error, not a
// regular file, changed while read).
bool file_fingerprint(const std::string& path, FileFingerprint* out, std::string* error);

// The 32 digest bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const sha256_t& digest);
