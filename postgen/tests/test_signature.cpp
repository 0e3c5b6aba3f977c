// Signing and verification: the Wycheproof P1363 vectors and the NIST
// SigVer/SigGen [P-256,SHA-256] records through verify_signature and the
// P-256 module, the result codes of generate_signature, aligned buffers and
// image reading.
#include "signature.h"

#include "crypto_test_util.h"
#include "json_reader.h"
#include "p256.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The order n of the P-256 group.
const std::string curve_order_hex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

sha256_t digest_of(const std::vector<uint8_t>& message) {
    sha256_t digest{};
    EXPECT_EQ(sha256(message.data(), uint32_t(message.size()), digest), 0);
    return digest;
}

// A file that can't be opened gives an empty string rather than an error, so the caller has to
// test for that.
std::string read_whole_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The buffers generate_signature hands out, released when the test ends.
struct SignatureOutputs {
    uint8_t* public_key = nullptr;
    uint32_t public_key_length = 0;
    uint8_t* signature = nullptr;
    uint32_t signature_length = 0;
    uint8_t* private_key = nullptr;
    uint32_t private_key_length = 0;
    // Set only when generate_signature made the key itself. A key supplied by the test stays with
    // the test and must not reach free_private_key.
    bool owns_private_key = false;

    // Passes on whatever the two pointers hold at that moment. A test that puts an address of its
    // own there must clear it before the object goes out of scope.
    ~SignatureOutputs() {
        free_signature(public_key, signature);
        if (owns_private_key) free_private_key(private_key);
    }
    int32_t sign(const uint8_t* digest, uint32_t digest_length) {
        // A key length of 0 asks for a new key. It has to be read before the call, which sets the
        // length to 32 on success and so erases the difference.
        const bool generating = private_key_length == 0;
        const int32_t code = generate_signature(digest, digest_length, public_key, public_key_length,
                                                signature, signature_length, private_key,
                                                private_key_length);
        if (code == 0 && generating) owns_private_key = true;
        return code;
    }
};

// --- Wycheproof ----------------------------------------------------------

TEST(VerifySignature, AgreesWithWycheproofP1363Vectors) {
    const std::string text =
        read_whole_file(testdata_path("wycheproof/ecdsa_secp256r1_sha256_p1363_test.json"));
    ASSERT_FALSE(text.empty()) << "test vectors not found under " << POSTGEN_TESTDATA_DIR;
    jsontest::Value root;
    ASSERT_TRUE(jsontest::Reader(text).read(&root)) << "the vectors are not JSON";

    int checked = 0, valid = 0;
    for (const jsontest::Value& group : root["testGroups"].items) {
        ASSERT_EQ(group["sha"].text, "SHA-256");
        ASSERT_EQ(group["publicKey"]["curve"].text, "secp256r1");
        // The uncompressed point is one byte 0x04 followed by X and Y of 32 bytes each, 65 in all.
        // verify_signature wants the 64 bytes without the prefix, hence the + 1 in the call below.
        const std::vector<uint8_t> point = hex_to_bytes(group["publicKey"]["uncompressed"].text);
        ASSERT_EQ(point.size(), 65u);
        ASSERT_EQ(point[0], 0x04);
        for (const jsontest::Value& test : group["tests"].items) {
            const std::string id = "tcId " + test["tcId"].text + " (" + test["comment"].text + ")";
            const std::string& result = test["result"].text;
            ASSERT_TRUE(result == "valid" || result == "invalid") << id << ": " << result;
            // Counted before the size check, so that signatures of another size are included in
            // the total compared with numberOfTests.
            ++checked;
            const std::vector<uint8_t> sig = hex_to_bytes(test["sig"].text);
            // verify_signature takes exactly r||s; another size is no signature of ours.
            if (sig.size() != 64) {
                // Such a vector never reaches verify_signature, which gets no signature length and
                // would read 64 bytes regardless. It is enough that the file calls it invalid too.
                EXPECT_EQ(result, "invalid") << id;
                continue;
            }
            const sha256_t digest = digest_of(hex_to_bytes(test["msg"].text));
            const int32_t expected = result == "valid" ? 0 : 1;
            valid += expected == 0;
            EXPECT_EQ(verify_signature(digest.hash, 32, sig.data(), point.data() + 1), expected) << id;
        }
    }
    EXPECT_EQ(checked, std::stoi(root["numberOfTests"].text));
    // Together with the total this pins how many vectors took the accepting branch, so a change in
    // the data or in its parsing shows up.
    EXPECT_EQ(valid, 173);
}

// --- NIST -----------------------------------------------------------------

struct NistRecord {
    std::map<std::string, std::string> fields;
    // A missing field throws std::out_of_range, which fails the test, instead of quietly yielding
    // an empty value as the map's own operator[] would.
    const std::string& operator[](const char* key) const { return fields.at(key); }
};

// Records of one section; a record ends with the field named `last_key`.
std::vector<NistRecord> read_nist_section(const std::string& file, const std::string& section,
                                          const std::string& last_key) {
    std::vector<NistRecord> records;
    NistRecord current;
    for (const RspField& field : read_rsp_fields(testdata_path("nist-ecdsa/" + file))) {
        // Fields of other sections are passed over before they can enter the current record.
        if (field.section != section) continue;
        current.fields[field.key] = field.value;
        // The caller has to name the field that really comes last: Result in SigVer, S in SigGen.
        // Fields after it would slip into the next record, and a record without it at the end of
        // the section is dropped.
        if (field.key == last_key) {
            records.push_back(current);
            current = NistRecord();
        }
    }
    return records;
}

std::vector<uint8_t> public_key_of(const NistRecord& record) {
    // Both coordinates are brought to exactly 32 bytes, so Y always starts at offset 32 of the
    // 64-byte key, even where the file writes a number with fewer digits.
    std::vector<uint8_t> key = hex_to_fixed(record["Qx"], 32);
    const std::vector<uint8_t> y = hex_to_fixed(record["Qy"], 32);
    key.insert(key.end(), y.begin(), y.end());
    return key;
}

std::vector<uint8_t> signature_of(const NistRecord& record) {
    // The same fixed-width layout as the key: r in bytes 0..31 and s in bytes 32..63.
    std::vector<uint8_t> signature = hex_to_fixed(record["R"], 32);
    const std::vector<uint8_t> s = hex_to_fixed(record["S"], 32);
    signature.insert(signature.end(), s.begin(), s.end());
    return signature;
}

TEST(VerifySignature, AgreesWithNistSigVer) {
    const std::vector<NistRecord> records = read_nist_section("SigVer.rsp", "[P-256,SHA-256]", "Result");
    ASSERT_EQ(records.size(), 15u);
    int passes = 0;
    for (const NistRecord& record : records) {
        const sha256_t digest = digest_of(hex_to_bytes(record["Msg"]));
        const std::vector<uint8_t> key = public_key_of(record);
        const std::vector<uint8_t> signature = signature_of(record);
        // Only the first letter decides; text after it doesn't matter here and is printed when the
        // check fails.
        const bool pass = record["Result"][0] == 'P';
        passes += pass;
        EXPECT_EQ(verify_signature(digest.hash, 32, signature.data(), key.data()), pass ? 0 : 1)
            << record["Qx"] << " " << record["Result"];
    }
    // Three of the 15 records pass, so the other 12 must be refused with code 1.
    EXPECT_EQ(passes, 3);
}

TEST(GenerateSignature, NistSigGenKeysGiveTheirPublicKeyAndSign) {
    const std::vector<NistRecord> records = read_nist_section("SigGen.txt", "[P-256,SHA-256]", "S");
    ASSERT_EQ(records.size(), 15u);
    for (const NistRecord& record : records) {
        std::vector<uint8_t> d = hex_to_fixed(record["d"], 32);
        const std::vector<uint8_t> expected_key = public_key_of(record);
        const sha256_t digest = digest_of(hex_to_bytes(record["Msg"]));

        uint8_t computed[64];
        // The p256_ functions return 1 for success and 0 for failure, the reverse of
        // verify_signature and generate_signature, where 0 is success.
        ASSERT_EQ(p256_compute_public_key(d.data(), computed), 1);
        EXPECT_EQ(bytes_to_hex(computed, 64), bytes_to_hex(expected_key)) << record["d"];

        // NIST's own signature (made with its nonce k) verifies with Q.
        const std::vector<uint8_t> nist_signature = signature_of(record);
        EXPECT_EQ(verify_signature(digest.hash, 32, nist_signature.data(), expected_key.data()), 0);

        SignatureOutputs out;
        // The key is the vector's own memory. Because the length is set before sign, the object
        // doesn't take ownership and its destructor leaves the vector alone.
        out.private_key = d.data();
        out.private_key_length = 32;
        ASSERT_EQ(out.sign(digest.hash, 32), 0) << record["d"];
        EXPECT_EQ(out.private_key, d.data()) << "a given key stays the caller's";
        // Signing must not alter the key. The file may leave out leading zeros, so a d of 62
        // digits gets two put in front before the comparison.
        EXPECT_EQ(bytes_to_hex(d), std::string(64 - record["d"].size(), '0') + record["d"]);
        ASSERT_EQ(out.public_key_length, 64u);
        ASSERT_EQ(out.signature_length, 64u);
        EXPECT_EQ(bytes_to_hex(out.public_key, 64), bytes_to_hex(expected_key));
        EXPECT_EQ(verify_signature(digest.hash, 32, out.signature, expected_key.data()), 0);
        EXPECT_EQ(p256_verify(expected_key.data(), digest.hash, 32, out.signature), 1);
    }
}

// --- generate_signature result codes ------------------------------------

TEST(GenerateSignature, GeneratedKeySignsAndGivesTheSamePublicKeyAgain) {
    const sha256_t digest = digest_of({'i', 'm', 'a', 'g', 'e'});
    // Everything is still null or 0, which makes sign generate a key and leaves this object to
    // free it.
    SignatureOutputs generated;
    ASSERT_EQ(generated.sign(digest.hash, 32), 0);
    ASSERT_NE(generated.private_key, nullptr);
    EXPECT_EQ(generated.private_key_length, 32u);
    EXPECT_EQ(verify_signature(digest.hash, 32, generated.signature, generated.public_key), 0);

    // Borrows the generated key. Being declared later, this object is destroyed first, so the key
    // outlives it and is freed once, by its owner.
    SignatureOutputs reused;
    reused.private_key = generated.private_key;
    reused.private_key_length = 32;
    ASSERT_EQ(reused.sign(digest.hash, 32), 0);
    EXPECT_EQ(bytes_to_hex(reused.public_key, 64), bytes_to_hex(generated.public_key, 64));
    // A fresh nonce per signature: the same key and digest sign differently.
    EXPECT_NE(bytes_to_hex(reused.signature, 64), bytes_to_hex(generated.signature, 64));
    EXPECT_EQ(verify_signature(digest.hash, 32, reused.signature, generated.public_key), 0);

    // One changed bit anywhere in signature, digest or key fails.
    for (int bit : {0, 7, 255, 256, 511}) {
        uint8_t signature[64];
        memcpy(signature, reused.signature, 64);
        // Bits 0, 7 and 255 fall in r, bits 256 and 511 in s. For example, bit 255 is the top bit
        // of byte 31, and bit 256 the lowest bit of byte 32.
        signature[bit / 8] ^= uint8_t(1 << (bit % 8));
        EXPECT_EQ(verify_signature(digest.hash, 32, signature, generated.public_key), 1) << bit;
    }
    sha256_t other = digest;
    other.hash[31] ^= 1;
    EXPECT_EQ(verify_signature(other.hash, 32, reused.signature, generated.public_key), 1);
    uint8_t key[64];
    memcpy(key, generated.public_key, 64);
    key[63] ^= 1;  // no longer a point of the curve
    EXPECT_EQ(verify_signature(digest.hash, 32, reused.signature, key), 1);
    EXPECT_EQ(verify_signature(nullptr, 32, reused.signature, generated.public_key), 1);
}

TEST(GenerateSignature, RefusedKeysAndFailuresHandOutNothing) {
    const sha256_t digest = digest_of({'x'});
    std::vector<uint8_t> order = hex_to_bytes(curve_order_hex);
    std::vector<uint8_t> order_minus_one = order;
    // The order ends in the byte 0x51, so taking 1 away needs no borrow. The result is the largest
    // private key allowed, the range being 1 to n - 1.
    order_minus_one[31] -= 1;
    const std::vector<uint8_t> zeros(32, 0), ones(32, 0xff);

    struct Case {
        const char* name;
        std::vector<uint8_t> key;
        // Kept apart from the vector's size so that a case can claim a length its buffer doesn't
        // have: the 33-byte case holds only 32 bytes, and must be refused before the key is read.
        uint32_t key_length;
        const uint8_t* digest;
        int32_t code;
    };
    // Code 3 is a wrong key length, 4 a key outside 1 to n - 1, and 5 a missing digest. The
    // 31-byte key is all zeros yet expects 3, so the length is judged before the value. The last
    // case has a valid key, which leaves the digest as the only reason to refuse.
    const Case cases[] = {
        {"31-byte key", zeros, 31, digest.hash, 3},
        {"33-byte length", ones, 33, digest.hash, 3},
        {"all zeros", zeros, 32, digest.hash, 4},
        {"equal to the order", order, 32, digest.hash, 4},
        {"above the order", ones, 32, digest.hash, 4},
        {"order minus one", order_minus_one, 32, digest.hash, 0},
        {"no digest", order_minus_one, 32, nullptr, 5},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> key = c.key;
        // A recognisable non-null address that is only compared, never read through. It shows
        // whether a failed call wrote to the output pointers.
        uint8_t* const marker = reinterpret_cast<uint8_t*>(&key);
        SignatureOutputs out;
        out.public_key = marker;
        out.signature = marker;
        out.private_key = key.data();
        out.private_key_length = c.key_length;
        const int32_t code = out.sign(c.digest, 32);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(out.private_key, key.data()) << c.name;
        EXPECT_EQ(key, c.key) << c.name << ": the caller's key was changed";
        if (code == 0) {
            EXPECT_EQ(verify_signature(c.digest, 32, out.signature, out.public_key), 0) << c.name;
        } else {
            EXPECT_EQ(out.public_key, marker) << c.name;
            EXPECT_EQ(out.signature, marker) << c.name;
            EXPECT_EQ(out.public_key_length, 0u) << c.name;
            // The pointers still hold the marker, which no allocator handed out, so they must be
            // cleared before the destructor gives them to free_signature.
            out.public_key = out.signature = nullptr;
        }
    }
    uint8_t unused[64];
    // The module applies the same range by itself: 0 and n are refused, n - 1 is accepted.
    EXPECT_EQ(p256_compute_public_key(zeros.data(), unused), 0);
    EXPECT_EQ(p256_compute_public_key(order.data(), unused), 0);
    EXPECT_EQ(p256_compute_public_key(order_minus_one.data(), unused), 1);
}

// Hashes longer than the curve are cut to their leftmost 256 bits, as
// micro-ecc and ECDSA's bits2int do.
TEST(P256, LongHashesAreCutToTheirLeftmost256Bits) {
    uint8_t public_key[64], private_key[32], signature[64];
    ASSERT_EQ(p256_make_key(public_key, private_key), 1);
    // 48 bytes are 384 bits, 128 more than the curve uses.
    uint8_t hash[48];
    for (int i = 0; i < 48; ++i) hash[i] = uint8_t(3 * i + 1);
    ASSERT_EQ(p256_sign(private_key, hash, sizeof hash, signature), 1);
    EXPECT_EQ(p256_verify(public_key, hash, sizeof hash, signature), 1);
    // Signed over 48 bytes but verified with the first 32: this succeeds only if the remaining 16
    // had no part in the signature.
    EXPECT_EQ(p256_verify(public_key, hash, 32, signature), 1);
    // Changes a bit inside the leftmost 32 bytes, the part that counts, so the signature must no
    // longer verify.
    hash[0] ^= 0x80;
    EXPECT_EQ(p256_verify(public_key, hash, sizeof hash, signature), 0);
    // An empty hash is refused with 0 rather than signed as the number zero.
    EXPECT_EQ(p256_sign(private_key, hash, 0, signature), 0);
}

// --- aligned buffers and image reading ----------------------------------

TEST(MallocAlign, ReturnsAlignedWritableBlocks) {
    // The second argument of malloc_align is the power of two, not the alignment itself: 0, 2, 4
    // and 12 ask for multiples of 1, 4, 16 and 4096 bytes.
    for (uint32_t k : {0u, 2u, 4u, 12u}) {
        for (size_t size : {size_t(0), size_t(1), size_t(64), size_t(4099)}) {
            uint8_t* block = static_cast<uint8_t*>(malloc_align(size, k));
            // Holds for size 0 as well, so null is left to mean failure.
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t(1) << k), 0u) << k;
            memset(block, 0xa5, size);
            free_align(block);
        }
    }
    // This size is so close to the limit that adding even 4 bytes for alignment wraps size_t round
    // to 0. The request must fail instead of returning a tiny block.
    EXPECT_EQ(malloc_align(SIZE_MAX - 3, 2), nullptr);
    // A small size with an alignment of 2 to the power 40 is refused too.
    EXPECT_EQ(malloc_align(16, 40), nullptr);
    free_align(nullptr);
}

}  // namespace
