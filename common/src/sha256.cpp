// SHA-256 (FIPS 180-4) with a portable compression function and one built on
// the x86 SHA instructions, chosen at run time.
//
// Whole message blocks are compressed straight from the caller's bytes; only
// the closing one or two blocks, which carry the 0x80 byte and the bit count,
// are formed by get_block_data. That keeps a large image hashed in place,
// without a padded copy.
#include "sha256.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SHA256_HAVE_X86 1
#else
#define SHA256_HAVE_X86 0
#endif

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
const uint32_t prime_cubic_root[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the first
// 8 primes.
const uint32_t initial_hash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Read by sha256_using_accelerated on each compress call, so a change takes effect at the next
// call, even within a stream.
std::atomic<bool> portable_forced{false};

// `n` must lie in 1..31, since a shift by 32 is undefined; the rounds and the schedule use 2 to
// 25.
inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Each byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted by 24
// would reach the sign bit.
inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Folds `count` consecutive 64-byte blocks into `state`, in order. The words are assembled byte by
// byte, so neither alignment nor the machine's byte order matters.
void compress_portable(uint32_t state[8], const uint8_t* blocks, size_t count) {
    uint32_t w[64];
    for (; count > 0; --count, blocks += 64) {
        for (int t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
        // Each later word depends on words 2, 7, 15 and 16 places back, so the schedule must be
        // filled in ascending order.
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Unrolled so that the eight working variables rotate by renaming
        // registers instead of moving values.
#pragma GCC unroll 64
        for (int t = 0; t < 64; ++t) {
            uint32_t sum1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t choose = (e & f) ^ (~e & g);
            uint32_t t1 = h + sum1 + choose + prime_cubic_root[t] + w[t];
            uint32_t sum0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = sum0 + majority;
            h = g;
            g = f;
            f = e;
            // The shift runs from h down to a, so each variable is copied before it is
            // overwritten; `e` needs the old `d`, which is replaced only on the next line.
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's result to the state it started from chains the blocks; the sums wrap
        // modulo 2^32.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if SHA256_HAVE_X86

// The SHA instructions keep the state as two vectors, (A,B,E,F) and
// (C,D,G,H), and take the message four words at a time; the schedule for
// words 16..63 is rebuilt in a ring of four vectors.
__attribute__((target("sha,sse4.1"))) void compress_sha_ni(uint32_t state[8], const uint8_t* blocks,
                                                            size_t count) {
    // Reverses the bytes inside each 32-bit lane, turning the message's big-endian words into
    // native ones; the lowest lane takes bytes 3, 2, 1, 0.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // Vector names list the lanes from highest to lowest, so `dcba` holds state[0] (A) in its
    // lowest lane. The shuffles below regroup A..H into the (A,B,E,F) and (C,D,G,H) order that the
    // round instruction expects.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i saved_abef = abef;
        const __m128i saved_cdgh = cdgh;
        __m128i w[4];
        for (int g = 0; g < 4; ++g) {
            __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g));
            w[g] = _mm_shuffle_epi8(raw, byte_swap);
        }
        // Fully unrolled, the ring of four schedule vectors stays in registers.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // From g = 4 on, this slot still holds the words of group g - 4, the oldest in the
            // ring, and is overwritten with the new group. For g = 4, words 0..3 become words
            // 16..19.
            __m128i& current = w[g & 3];
            if (g >= 4) {
                const __m128i previous = w[(g + 3) & 3];
                // Joins the two latest groups and drops one word: for g = 4 that picks words
                // 9..12, the ones seven places before 16..19.
                const __m128i w_minus_7 = _mm_alignr_epi8(previous, w[(g + 2) & 3], 4);
                // msg1 adds the s0 terms to the oldest words; its second operand supplies the
                // fifth word, needed by the last lane. msg2 then adds the s1 terms, the upper two
                // of which depend on words it has just produced.
                __m128i x = _mm_sha256msg1_epu32(current, w[(g + 1) & 3]);
                current = _mm_sha256msg2_epu32(_mm_add_epi32(x, w_minus_7), previous);
            }
            const __m128i k =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(prime_cubic_root + 4 * g));
            __m128i wk = _mm_add_epi32(current, k);
            // Each instruction runs two rounds on the low two lanes of `wk` and returns the new
            // (A,B,E,F); the old (A,B,E,F) then serves as (C,D,G,H). The two variables thus swap
            // roles here, and the second call swaps them back, so four rounds need no extra moves.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // Brings the upper two word-plus-constant sums down to the lanes the next two rounds
            // read.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, saved_abef);
        cdgh = _mm_add_epi32(cdgh, saved_cdgh);
    }

    // Undoes the regrouping done before the loop, so `state` is stored in plain A..H order, the
    // same layout compress_portable leaves.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

bool detect_sha_ni() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    // Overwrites all four registers, so the leaf 1 bits have to be extracted before this call.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

#else

void compress_sha_ni(uint32_t state[8], const uint8_t* blocks, size_t count) {
    compress_portable(state, blocks, count);
}

bool detect_sha_ni() { return false; }

#endif

bool accelerated_present() {
    // A function-local static is initialised once, even when several threads arrive together, so
    // CPUID is queried a single time.
    static const bool present = detect_sha_ni();
    return present;
}

void compress(uint32_t state[8], const uint8_t* blocks, size_t count) {
    // Callers pass a count of 0 for short messages, possibly with a null `blocks`.
    if (count == 0) return;
    if (sha256_using_accelerated())
        compress_sha_ni(state, blocks, count);
    else
        compress_portable(state, blocks, count);
}

// The 0x80 byte and the 8-byte length need 9 bytes after the message. A remainder of 55 just fits
// (55 + 9 = 64); 56 needs another block. So 55 bytes give 1 block, and 56 or 64 give 2.
uint32_t padded_block_count(uint32_t length) {
    return length / 64 + 1 + (length % 64 > 55 ? 1 : 0);
}

void store_digest(const uint32_t state[8], sha256_t& result) {
    for (int i = 0; i < 8; ++i) store_be32(result.hash + 4 * i, state[i]);
    result.hash_size = 32;
}

}  // namespace

int32_t get_block_data(const uint8_t* data, uint32_t length, uint32_t block_index,
                       uint32_t words[16]) {
    if (data == nullptr && length > 0) return 1;
    const uint32_t block_count = padded_block_count(length);
    if (block_index >= block_count) return 1;

    // Starts zeroed, so whatever the message, the 0x80 byte and the length do not cover is already
    // the zero padding.
    uint8_t block[64] = {};
    // 64 bits are needed: for a length of 0xFFFFFFFF the last index is 67108864, and its start,
    // 2^32, would wrap to 0 in 32 bits.
    const uint64_t block_start = uint64_t(block_index) * 64;
    if (block_start < length) {
        const uint64_t available = length - block_start;
        memcpy(block, data + block_start, available < 64 ? size_t(available) : 64);
    }
    // The marker goes into the one block that contains offset `length`. With 60 bytes that is
    // block 0 at offset 60, and block 1 holds only zeros and the length; with 64 bytes it is the
    // first byte of block 1.
    if (length >= block_start && length < block_start + 64) block[length - block_start] = 0x80;
    if (block_index == block_count - 1) {
        const uint64_t bit_length = uint64_t(length) * 8;
        for (int i = 0; i < 8; ++i) block[56 + i] = uint8_t(bit_length >> (56 - 8 * i));
    }
    for (int i = 0; i < 16; ++i) words[i] = load_be32(block + 4 * i);
    return 0;
}

int32_t sha256(const uint8_t* data, uint32_t length, sha256_t& result) {
    if (data == nullptr && length > 0) return 1;
    uint32_t state[8];
    memcpy(state, initial_hash, sizeof state);

    const uint32_t whole_blocks = length / 64;
    // For fewer than 64 bytes the count is 0 and `data` is not touched, so a null pointer with
    // length 0 passes.
    compress(state, data, whole_blocks);

    const uint32_t block_count = padded_block_count(length);
    // Runs once or twice: 130 bytes leave only block 2, while 120 bytes (remainder 56) leave
    // blocks 1 and 2.
    for (uint32_t index = whole_blocks; index < block_count; ++index) {
        uint32_t words[16];
        if (get_block_data(data, length, index, words) != 0) return 1;
        uint8_t block[64];
        // compress takes message bytes, so the words go back to big-endian form first.
        for (int i = 0; i < 16; ++i) store_be32(block + 4 * i, words[i]);
        compress(state, block, 1);
    }
    store_digest(state, result);
    return 0;
}

void sha256_init(sha256_stream_t& stream) {
    memcpy(stream.state, initial_hash, sizeof stream.state);
    stream.total_bytes = 0;
    stream.pending_size = 0;
}

void sha256_update(sha256_stream_t& stream, const void* data, size_t size) {
    if (size == 0) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Counted before `size` is reduced below, as sha256_final needs the length of the whole
    // message.
    stream.total_bytes += size;

    // Bytes left from earlier calls come first in the message, so they are completed to a block
    // before new data is compressed in place. With 60 pending and 10 new bytes, 4 fill the block
    // and 6 become the new remainder.
    if (stream.pending_size > 0) {
        const size_t room = 64 - stream.pending_size;
        const size_t taken = size < room ? size : room;
        memcpy(stream.pending + stream.pending_size, bytes, taken);
        stream.pending_size += uint32_t(taken);
        bytes += taken;
        size -= taken;
        if (stream.pending_size < 64) return;
        compress(stream.state, stream.pending, 1);
        stream.pending_size = 0;
    }
    const size_t whole_blocks = size / 64;
    compress(stream.state, bytes, whole_blocks);
    bytes += whole_blocks * 64;
    size -= whole_blocks * 64;
    // At most 63 bytes are left, which keeps `pending_size` below 64 between calls; sha256_final
    // relies on that.
    memcpy(stream.pending, bytes, size);
    stream.pending_size = uint32_t(size);
}

void sha256_final(sha256_stream_t& stream, sha256_t& result) {
    const uint64_t bit_length = stream.total_bytes * 8;
    // Two blocks always suffice: 63 pending bytes, the marker and the length come to 72.
    uint8_t tail[128] = {};
    memcpy(tail, stream.pending, stream.pending_size);
    tail[stream.pending_size] = 0x80;
    // Same limit as in padded_block_count: with 55 pending bytes the marker sits at offset 55 and
    // the length at 56..63.
    const size_t tail_size = stream.pending_size > 55 ? 128 : 64;
    for (int i = 0; i < 8; ++i) tail[tail_size - 8 + i] = uint8_t(bit_length >> (56 - 8 * i));
    compress(stream.state, tail, tail_size / 64);
    store_digest(stream.state, result);
    sha256_init(stream);
}

bool sha256_accelerated_available() { return accelerated_present(); }

void sha256_force_portable(bool portable) { portable_forced.store(portable); }

bool sha256_using_accelerated() {
    // Relaxed order is enough, as the flag guards no other data and both paths compute the same
    // state.
    return accelerated_present() && !portable_forced.load(std::memory_order_relaxed);
}
