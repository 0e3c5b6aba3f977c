// Elliptic-curve operations on NIST P-256 (secp256r1) for the signing code.
//
// The arithmetic is OpenSSL's (libcrypto); this module wraps it in the small
// contract the signing code is written against, the one micro-ecc gives:
// raw byte forms in and out, 1 on success and 0 on failure, no allocation
// visible to the caller, nothing printed. p256_make_key, p256_compute_public_key,
// p256_sign and p256_verify mirror uECC_make_key, uECC_compute_public_key,
// uECC_sign and uECC_verify for the secp256r1 curve.
//
// Byte forms: private key 32 bytes big-endian; public key 64 bytes X then Y,
// each 32 bytes big-endian, no point-format byte; signature 64 bytes r then s,
// each 32 bytes big-endian. Hashes longer than 32 bytes are cut to their
// leftmost 256 bits, shorter ones are taken as a smaller integer (as ECDSA's
// bits2int does). Every temporary that held a private key is wiped.
// Thread-safe: no state is kept between calls.
#pragma once

#include <cstdint>

constexpr uint32_t P256_PRIVATE_KEY_SIZE = 32;
constexpr uint32_t P256_PUBLIC_KEY_SIZE = 64;
constexpr uint32_t P256_SIGNATURE_SIZE = 64;

// Draws a new key pair from the system's random source (OpenSSL's generator,
// seeded by the kernel). Writes 64 bytes to `public_key` and 32 to
// `private_key`. Returns 1 on success, 0 on failure (buffers then undefined).
int p256_make_key(uint8_t public_key[64], uint8_t private_key[32]);

// Computes the public key of `private_key` into `public_key`. Returns 1 on
// success; 0 when the key is zero or not below the curve order (or on an
// internal failure), leaving `public_key` unspecified.
int p256_compute_public_key(const uint8_t private_key[32], uint8_t public_key[64]);

// Signs `hash_size` bytes of `message_hash` with `private_key` into
// `signature` (r||s). A fresh random nonce is drawn for every call, so two
// signatures of the same hash differ. Returns 1 on success, 0 on failure
// (invalid private key, empty or null hash, internal failure).
int p256_sign(const uint8_t private_key[32], const uint8_t* message_hash, uint32_t hash_size,
              uint8_t signature[64]);

// Checks `signature` (r||s) of `hash_size` bytes of `message_hash` against
// `public_key`. Returns 1 when valid; 0 when not, including a public key that
// is not a point of the curve, r or s outside 1..n-1, and an empty hash.
int p256_verify(const uint8_t public_key[64], const uint8_t* message_hash, uint32_t hash_size,
                const uint8_t signature[64]);
