// SHA-256 of firmware images and keys.
//
// Our own implementation of FIPS 180-4 SHA-256. Images can be large, so the
// compression runs on the CPU's SHA instructions when the processor has them
// (checked once at run time) and on portable C++ otherwise; both give the same
// digests. Besides the one-shot `sha256` there is a streaming form
// (sha256_init / sha256_update / sha256_final) for data that arrives in parts.
// Nothing here allocates or prints; every function may be called from any
// thread (the only shared state is the path selection, an atomic).
#pragma once

#include <cstddef>
#include <cstdint>

// A finished digest: `hash` in the standard byte order, `hash_size` always 32.
struct sha256_t {
    uint8_t hash[32];
    uint32_t hash_size;
};

// Running state of a streaming hash. Treat the fields as private.
struct sha256_stream_t {
    uint32_t state[8];
    uint64_t total_bytes;
    uint8_t pending[64];
    uint32_t pending_size;
};

// Hashes `length` bytes at `data` (may be null when length is 0) into
// `result`. Returns 0 on success, 1 on failure (a null `data` with a non-zero
// length; a message block that cannot be formed, which does not happen).
int32_t sha256(const uint8_t* data, uint32_t length, sha256_t& result);

// Forms message block `block_index` of the padded message of `length` bytes
// at `data` and stores it as 16 big-endian words in `words`. The padded
// message has length / 64 + 1 blocks, plus one when length % 64 > 55: the
// 0x80 byte follows the last message byte, the length in bits (64-bit
// big-endian) fills the last 8 bytes of the final block. Returns 0, or 1 when
// the index lies beyond the padded message (or data is null with length > 0);
// `words` is then left untouched.
int32_t get_block_data(const uint8_t* data, uint32_t length, uint32_t block_index,
                       uint32_t words[16]);

// Streaming form. init resets `stream`; update adds `size` bytes (data may be
// null when size is 0; sizes beyond 32 bits are fine); final writes the digest
// to `result` and leaves `stream` reset for reuse.
void sha256_init(sha256_stream_t& stream);
void sha256_update(sha256_stream_t& stream, const void* data, size_t size);
void sha256_final(sha256_stream_t& stream, sha256_t& result);

// True when this processor offers the SHA instructions the fast path needs.
bool sha256_accelerated_available();

// Makes every later hash use the portable code (true) or the fastest code the
// processor supports (false, the default). For tests and benchmarks, which
// must exercise both paths on a machine with SHA instructions.
void sha256_force_portable(bool portable);

// True when hashes currently run on the SHA instructions.
bool sha256_using_accelerated();
