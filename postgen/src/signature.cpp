// Signing the image digest and verifying the signature.
//
// generate_signature keeps track of which buffers it has handed out so that
// every failure path gives all of them back before it returns; the caller is
// then left with null pointers rather than dangling ones. Any buffer that
// held a private key is wiped before it is released.
#include "signature.h"

#include "p256.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace {

// Caps the alignment at 1 << 12 = 4096 bytes, which also keeps the shift in malloc_align well
// inside the width of size_t.
constexpr uint32_t largest_alignment_exponent = 12;
constexpr uint32_t key_alignment_exponent = 2;

void* zeroed_buffer(size_t size) {
    void* buffer = malloc_align(size, key_alignment_exponent);
    if (buffer != nullptr) memset(buffer, 0, size);
    return buffer;
}

}  // namespace

// Returns a block aligned to 2^k bytes, or null when k is above 12, the size would overflow or
// malloc fails. The block must go back through free_align, because its address is not the one
// malloc returned.
void* malloc_align(size_t size, uint32_t k) {
    if (k > largest_alignment_exponent) return nullptr;
    const size_t alignment = size_t(1) << k;
    // Room for the 8 bytes in front of the block plus at most alignment - 1 bytes of rounding.
    const size_t overhead = alignment + 7;
    if (size > SIZE_MAX - overhead) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(malloc(size + overhead));
    if (raw == nullptr) return nullptr;
    const uintptr_t earliest = reinterpret_cast<uintptr_t>(raw) + 8;
    // Rounds up to the next multiple of the alignment. With k = 4 and raw at 0x1010, earliest is
    // 0x1018 and the block starts at 0x1020, 16 bytes in and within the overhead of 23.
    const uintptr_t aligned = (earliest + alignment - 1) & ~(uintptr_t(alignment) - 1);
    uint8_t* block = reinterpret_cast<uint8_t*>(aligned);
    // Stores malloc's pointer just before the block for free_align to read back. With a small k
    // this spot need not be aligned for a pointer, hence memcpy.
    memcpy(block - 8, &raw, sizeof raw);
    return block;
}

void free_align(void* buffer) {
    if (buffer == nullptr) return;
    void* raw = nullptr;
    memcpy(&raw, static_cast<uint8_t*>(buffer) - 8, sizeof raw);
    free(raw);
}

void free_signature(uint8_t* public_key, uint8_t* signature) {
    free_align(public_key);
    free_align(signature);
}

void free_private_key(uint8_t* private_key) {
    if (private_key == nullptr) return;
    // The wipe has to precede the release, and a plain memset there could be optimised away. It
    // covers a fixed 32 bytes, so the buffer must be at least that long.
    OPENSSL_cleanse(private_key, P256_PRIVATE_KEY_SIZE);
    free_align(private_key);
}

int32_t generate_signature(const uint8_t* digest, uint32_t digest_length,
                           uint8_t*& public_key, uint32_t& public_key_length,
                           uint8_t*& signature, uint32_t& signature_length,
                           uint8_t*& private_key, uint32_t& private_key_length) {
    // A nonzero length makes private_key an input; zero asks for a new pair, and private_key
    // becomes an output.
    const bool key_given = private_key_length != 0;
    uint8_t* private_buffer = static_cast<uint8_t*>(zeroed_buffer(P256_PRIVATE_KEY_SIZE));
    uint8_t* public_buffer = static_cast<uint8_t*>(zeroed_buffer(P256_PUBLIC_KEY_SIZE));
    auto release_keys = [&]() {
        free_private_key(private_buffer);
        free_align(public_buffer);
    };
    if (private_buffer == nullptr || public_buffer == nullptr) {
        release_keys();
        return 1;
    }

    if (key_given) {
        if (private_key_length != P256_PRIVATE_KEY_SIZE || private_key == nullptr) {
            release_keys();
            return 3;
        }
        memcpy(private_buffer, private_key, P256_PRIVATE_KEY_SIZE);
        // Also validates the given key: zero or a value not below the curve order fails here.
        if (!p256_compute_public_key(private_buffer, public_buffer)) {
            release_keys();
            return 4;
        }
    } else if (!p256_make_key(public_buffer, private_buffer)) {
        release_keys();
        return 2;
    }

    uint8_t* signature_buffer = static_cast<uint8_t*>(zeroed_buffer(P256_SIGNATURE_SIZE));
    if (signature_buffer == nullptr) {
        release_keys();
        return 4;
    }
    // A null or empty digest is not checked earlier; p256_sign refuses it, which ends in code 5.
    if (!p256_sign(private_buffer, digest, digest_length, signature_buffer)) {
        release_keys();
        free_align(signature_buffer);
        return 5;
    }

    // Outputs are assigned only from here on, so a failed call leaves the caller's arguments
    // unchanged. A given key stays the caller's own, and just the working copy is wiped and freed.
    if (key_given) {
        free_private_key(private_buffer);
    } else {
        private_key = private_buffer;
        private_key_length = P256_PRIVATE_KEY_SIZE;
    }
    public_key = public_buffer;
    public_key_length = P256_PUBLIC_KEY_SIZE;
    signature = signature_buffer;
    signature_length = P256_SIGNATURE_SIZE;
    return 0;
}

int32_t verify_signature(const uint8_t* digest, uint32_t digest_length,
                         const uint8_t* signature, const uint8_t* public_key) {
    if (digest == nullptr || signature == nullptr || public_key == nullptr) return 1;
    // Flips the convention: p256_verify returns 1 for a valid signature, this function 0. An empty
    // digest or malformed key also gives 1, indistinguishable from a mismatch.
    return p256_verify(public_key, digest, digest_length, signature) == 1 ? 0 : 1;
}
