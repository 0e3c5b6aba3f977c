// SHA-256 against the NIST byte-oriented vectors (short, long, Monte Carlo),
// the padding rule of get_block_data, and OpenSSL as an oracle for random
// lengths, unaligned data and streaming splits. Every digest test runs on the
// portable code and on the SHA-instruction code.
#include "sha256.h"

#include "crypto_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

namespace {

enum class HashPath { portable, accelerated };

std::string digest_hex(const sha256_t& digest) { return bytes_to_hex(digest.hash, 32); }

// EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so cannot stand in
// a function that returns a string. After a failed call the comparison in the caller still runs
// and reports too.
std::string one_shot_hex(const std::vector<uint8_t>& message) {
    sha256_t digest{};
    EXPECT_EQ(sha256(message.data(), uint32_t(message.size()), digest), 0);
    EXPECT_EQ(digest.hash_size, 32u);
    return digest_hex(digest);
}

std::string openssl_hex(const uint8_t* data, size_t size) {
    unsigned char out[32];
    unsigned int out_size = 0;
    EXPECT_EQ(EVP_Digest(data, size, out, &out_size, EVP_sha256(), nullptr), 1);
    return bytes_to_hex(out, out_size);
}

struct MessageVector {
    std::vector<uint8_t> message;
    std::string digest;
};

// Short and long message files: Len (bits), Msg, MD; Len 0 has Msg "00".
std::vector<MessageVector> read_message_vectors(const std::string& file) {
    std::vector<MessageVector> vectors;
    // Length and message carry over from one field to the next, so a record must give Len and Msg
    // before MD, the field that closes it.
    size_t bit_length = 0;
    std::vector<uint8_t> message;
    for (const RspField& field : read_rsp_fields(testdata_path("nist-sha256/" + file))) {
        if (field.key == "Len") bit_length = std::stoul(field.value);
        if (field.key == "Msg") message = hex_to_bytes(field.value);
        if (field.key == "MD") {
            // Cutting to the stated length turns the "00" of a Len 0 record into an empty message;
            // Len 8 keeps one byte. The division assumes whole bytes, which holds for the
            // byte-oriented files.
            message.resize(bit_length / 8);
            vectors.push_back({message, field.value});
        }
    }
    return vectors;
}

// The choice of code path outlives a test object, so SetUp sets it for each test and TearDown puts
// the default back. Otherwise the tests outside this fixture would run on whichever path came
// last.
class Sha256Paths : public ::testing::TestWithParam<HashPath> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, while TearDown still runs. A processor
        // without the instructions thus reports a skip, not a failure.
        if (GetParam() == HashPath::accelerated && !sha256_accelerated_available())
            GTEST_SKIP() << "this processor has no SHA instructions";
        sha256_force_portable(GetParam() == HashPath::portable);
        // Without this check a switch that had no effect would go unnoticed: both instances would
        // test the same code and pass. A fatal failure here also stops the body.
        ASSERT_EQ(sha256_using_accelerated(), GetParam() == HashPath::accelerated);
    }
    void TearDown() override { sha256_force_portable(false); }
};

TEST_P(Sha256Paths, StandardExamples) {
    const std::string abc = "abc";
    // These 56 bytes fill one block only in part, yet the 0x80 byte and the 8-byte length bring
    // them to 65, so the padding spills into a second block.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(one_shot_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(one_shot_hex({abc.begin(), abc.end()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(one_shot_hex({two_blocks.begin(), two_blocks.end()}),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    sha256_t digest{};
    // A null pointer is accepted together with size 0, and the result is the digest of the empty
    // message. With a size of 1 the same pointer gives code 1.
    EXPECT_EQ(sha256(nullptr, 0, digest), 0);
    EXPECT_EQ(digest_hex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256(nullptr, 1, digest), 1);
}

TEST_P(Sha256Paths, NistShortAndLongMessages) {
    for (const char* file : {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}) {
        const std::vector<MessageVector> vectors = read_message_vectors(file);
        // An exact count, since a file that is missing or parsed wrongly could give few or no
        // vectors, and the loop below would then pass without checking anything.
        ASSERT_EQ(vectors.size(), std::string(file) == "SHA256ShortMsg.rsp" ? 65u : 64u) << file;
        for (const MessageVector& v : vectors) {
            EXPECT_EQ(one_shot_hex(v.message), v.digest) << file << " length " << v.message.size();

            // The same message streamed in uneven pieces.
            sha256_stream_t stream;
            sha256_init(stream);
            // Pieces of 1, 4, 13, 40 and 121 bytes start at offsets 0, 1, 5, 18 and 58, so the
            // fifth completes a partly filled block and runs on past it. The minimum clips the
            // last piece; an empty message gets no update at all, only init and final.
            for (size_t at = 0, piece = 1; at < v.message.size(); at += piece, piece = piece * 3 + 1)
                sha256_update(stream, v.message.data() + at, std::min(piece, v.message.size() - at));
            sha256_t digest{};
            sha256_final(stream, digest);
            EXPECT_EQ(digest_hex(digest), v.digest) << file << " streamed, length " << v.message.size();
        }
    }
}

// SHAVS Monte Carlo: MD0 = MD1 = MD2 = seed, MDi = SHA-256(MDi-3 || MDi-2 ||
// MDi-1) for i = 3..1002, checkpoint = MD1002 = next seed.
TEST_P(Sha256Paths, NistMonteCarlo) {
    std::vector<RspField> fields = read_rsp_fields(testdata_path("nist-sha256/SHA256Monte.rsp"));
    // Read from the file when a Seed field appears, then replaced by each checkpoint's digest, so
    // one wrong checkpoint also spoils those after it.
    std::vector<uint8_t> seed;
    int checkpoints = 0;
    for (const RspField& field : fields) {
        if (field.key == "Seed") seed = hex_to_bytes(field.value);
        if (field.key != "MD") continue;
        ASSERT_EQ(seed.size(), 32u);
        // Holds the last three digests, oldest first, which together are the 96-byte input of the
        // next hash.
        uint8_t window[96];
        for (int i = 0; i < 3; ++i) memcpy(window + 32 * i, seed.data(), 32);
        sha256_t digest{};
        for (int i = 3; i <= 1002; ++i) {
            ASSERT_EQ(sha256(window, sizeof window, digest), 0);
            // Drops the oldest digest by moving bytes 32..95 down to 0..63. Source and target
            // overlap, hence memmove; the new digest then takes the free last 32 bytes.
            memmove(window, window + 32, 64);
            memcpy(window + 64, digest.hash, 32);
        }
        EXPECT_EQ(digest_hex(digest), field.value) << "checkpoint " << checkpoints;
        seed.assign(digest.hash, digest.hash + 32);
        ++checkpoints;
    }
    EXPECT_EQ(checkpoints, 100);
}

// Random contents and lengths around block boundaries, at unaligned
// addresses, one-shot and split at random points, against OpenSSL.
TEST_P(Sha256Paths, AgreesWithOpenSslOnRandomInput) {
    // A constant seed repeats the same bytes, lengths and splits on each run, so a reported length
    // can be reproduced. Adding or removing a draw changes all that follow it.
    std::mt19937 random(20261216);
    // Must cover the largest length plus the largest offset, 8191 + 7 = 8198 bytes.
    std::vector<uint8_t> storage(9000);
    for (uint8_t& byte : storage) byte = uint8_t(random());
    // The fixed lengths sit where the block count changes: 55 + 9 padding bytes make 64, and 56
    // need a second block; likewise 119 + 9 make 128, and 120 need a third.
    std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4096, 8191};
    for (int i = 0; i < 40; ++i) lengths.push_back(random() % 8192);

    for (size_t length : lengths) {
        const uint8_t* data = storage.data() + random() % 8;
        const std::string expected = openssl_hex(data, length);
        sha256_t digest{};
        ASSERT_EQ(sha256(data, uint32_t(length), digest), 0);
        EXPECT_EQ(digest_hex(digest), expected) << "length " << length;

        sha256_stream_t stream;
        sha256_init(stream);
        size_t at = 0;
        while (at < length) {
            // A piece can be 0 bytes long, which also tries empty updates in mid-message; the loop
            // then just draws again.
            const size_t piece = std::min<size_t>(length - at, random() % 200);
            sha256_update(stream, data + at, piece);
            at += piece;
        }
        sha256_update(stream, nullptr, 0);
        sha256_final(stream, digest);
        EXPECT_EQ(digest_hex(digest), expected) << "streamed, length " << length;

        // final leaves the stream ready for a new message.
        sha256_update(stream, data, length);
        sha256_final(stream, digest);
        EXPECT_EQ(digest_hex(digest), expected) << "reused stream, length " << length;
    }
}

// The lambda's text becomes the last part of the test name, so it may hold only characters gtest
// allows there and must differ between the two values.
INSTANTIATE_TEST_SUITE_P(BothPaths, Sha256Paths,
                         ::testing::Values(HashPath::portable, HashPath::accelerated),
                         [](const ::testing::TestParamInfo<HashPath>& info) {
                             return info.param == HashPath::portable ? "Portable" : "ShaInstructions";
                         });

// The padded message built independently: message, 0x80, zeros, the bit
// length in the last 8 bytes, a multiple of 64 bytes in all.
std::vector<uint8_t> padded_message(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> padded = message;
    // With 55 bytes the marker brings the size to 56, no zeros follow, and the length ends the
    // block at 64. With 56 bytes the size is 57, so zeros run on to 120 and the total is 128.
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    const uint64_t bits = uint64_t(message.size()) * 8;
    // Most significant byte first, as SHA-256 stores the length.
    for (int i = 7; i >= 0; --i) padded.push_back(uint8_t(bits >> (8 * i)));
    return padded;
}

TEST(Sha256Blocks, BlocksFollowThePaddingRule) {
    for (uint32_t length = 0; length <= 200; ++length) {
        std::vector<uint8_t> message(length);
        for (uint32_t i = 0; i < length; ++i) message[i] = uint8_t(i * 7 + 1);
        const std::vector<uint8_t> padded = padded_message(message);
        // Length 119 leaves 55 bytes over and gives 1 + 1 + 0 = 2 blocks; length 120 leaves 56 and
        // gives 1 + 1 + 1 = 3. The next line checks this formula against the padding built byte by
        // byte.
        const uint32_t expected_blocks = length / 64 + 1 + (length % 64 > 55 ? 1 : 0);
        ASSERT_EQ(padded.size(), expected_blocks * 64u) << length;

        for (uint32_t block = 0; block < expected_blocks; ++block) {
            uint32_t words[16];
            ASSERT_EQ(get_block_data(message.data(), length, block, words), 0) << length;
            for (int w = 0; w < 16; ++w) {
                const uint8_t* p = padded.data() + 64 * block + 4 * w;
                // Words are compared as numbers assembled from big-endian bytes, so the
                // expectation doesn't depend on the byte order of the machine.
                const uint32_t expected = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                                          uint32_t(p[2]) << 8 | p[3];
                ASSERT_EQ(words[w], expected) << "length " << length << " block " << block;
            }
        }
        // Only the first word carries the mark. A block index one past the end must return 1 and
        // leave that word as it was.
        uint32_t untouched[16] = {0xdeadbeef};
        EXPECT_EQ(get_block_data(message.data(), length, expected_blocks, untouched), 1) << length;
        EXPECT_EQ(untouched[0], 0xdeadbeefu);
    }
}

TEST(Sha256Blocks, BoundaryLengthsGiveOneOrTwoBlocks) {
    struct Case {
        uint32_t length;
        uint32_t blocks;
    };
    const Case cases[] = {{55, 1}, {56, 2}, {63, 2}, {64, 2}};
    // The buffer holds 64 bytes for each case, so only the length argument decides where the
    // message ends.
    const std::vector<uint8_t> message(64, 0x61);
    for (const Case& c : cases) {
        uint32_t words[16];
        EXPECT_EQ(get_block_data(message.data(), c.length, c.blocks - 1, words), 0) << c.length;
        // The last word of the last block is the low half of the bit length, for example 55 * 8 =
        // 440.
        EXPECT_EQ(words[15], c.length * 8) << c.length;
        EXPECT_EQ(get_block_data(message.data(), c.length, c.blocks, words), 1) << c.length;
        EXPECT_EQ(one_shot_hex({message.begin(), message.begin() + c.length}),
                  openssl_hex(message.data(), c.length));
    }
}

}  // namespace
