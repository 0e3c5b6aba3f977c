// Signing and verification for postgen.
//
// Signs the image's SHA-256 digest with a P-256 key (given, or generated and
// handed back) and verifies signatures; the image itself is read by
// image_reader.h. The curve work is
// p256.h's. Buffers handed out come from malloc_align and belong to the
// caller, who releases them with the matching function named below. Nothing
// here prints; all failures are result values. Single-threaded use.
#pragma once

#include <cstddef>
#include <cstdint>

// Signs `digest` (`digest_length` bytes, 32 in postgen).
// `private_key`/`private_key_length` are input and output:
// - length non-zero on entry: `private_key` points to the caller's key, which
//   must be 32 bytes; it is copied, not kept, and stays the caller's;
// - length zero on entry: a key pair is generated and `private_key` receives
//   a new 32-byte buffer (length set to 32) that the caller owns and releases
//   with free_private_key.
// On success `public_key` (64 bytes) and `signature` (64 bytes) receive new
// buffers and their lengths are set; release both with free_signature.
// Result: 0 success; 1 a key buffer cannot be allocated; 2 key generation
// failed; 3 the given key length is not 32; 4 the given key is not valid on
// the curve, or the signature buffer cannot be allocated; 5 signing failed.
// Buffers are handed out only on success: on any failure every buffer this
// call made is released (key buffers wiped) and all out pointers and lengths
// keep their entry values; a caller's key is never modified. A null
// `private_key` with a non-zero length gives code 3.
int32_t generate_signature(const uint8_t* digest, uint32_t digest_length,
                           uint8_t*& public_key, uint32_t& public_key_length,
                           uint8_t*& signature, uint32_t& signature_length,
                           uint8_t*& private_key, uint32_t& private_key_length);

// Releases the public key and signature buffers of generate_signature; each
// may be null.
void free_signature(uint8_t* public_key, uint8_t* signature);

// Wipes and releases a 32-byte private key buffer handed out by
// generate_signature; null is ignored.
void free_private_key(uint8_t* private_key);

// Verifies `signature` (64 bytes r||s) of `digest` (`digest_length` bytes)
// with `public_key` (64 bytes X||Y). Returns 0 when valid, 1 otherwise
// (also for null pointers).
int32_t verify_signature(const uint8_t* digest, uint32_t digest_length,
                         const uint8_t* signature, const uint8_t* public_key);

// Allocates `size` bytes aligned to 2^k (k at most 12) and returns them, or
// null when the allocation fails. The bytes are not cleared. Release with
// free_align.
void* malloc_align(size_t size, uint32_t k);

// Releases a block from malloc_align; null is ignored.
void free_align(void* buffer);
