// PEM public key and hexadecimal DER signature converters: tables of good
// and malformed inputs (including texts that must not overrun the decode
// buffer), and keys and signatures made by libcrypto decoding to what
// libcrypto says they hold.
#include "key_codec.h"

#include "crypto_test_util.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>

// Readable names in failure messages.
std::ostream& operator<<(std::ostream& out, DerSignatureResult result) {
    // The enumerator's numeric value is the index, so the names must stand in the order of those
    // values. An enumerator added without a name here would read past the end of the array.
    const char* names[] = {"ok", "too_short", "too_long", "bad_hex", "bad_format", "bad_r_length",
                           "bad_s_length"};
    return out << names[static_cast<int>(result)];
}

std::ostream& operator<<(std::ostream& out, PemResult result) {
    // Indexed by value like the names above, so the same order rule holds.
    const char* names[] = {"ok", "bad_format", "bad_length"};
    return out << names[static_cast<int>(result)];
}

namespace {

// Tag 02, length 0x21 = 33, the zero byte, then 32 bytes of 0xaa: 35 bytes in all. DER needs the
// zero because the top bit of 0xaa is set; without it the integer would be negative.
const std::string der_r33 = "0221" "00" + std::string(64, 'a');   // r with its leading zero
const std::string der_s33 = "0221" "00" + std::string(64, 'b');
// Length 0x20 = 32 with no zero byte in front, since the top bit of 0x11 is clear: 34 bytes in
// all.
const std::string der_r32 = "0220" + std::string(64, '1');
const std::string der_s32 = "0220" + std::string(64, '2');

// Wraps `body_hex` in a SEQUENCE whose length byte always fits the body, so a row that breaks one
// inner field fails for that field alone. Two 32-byte integers are 136 characters, 68 bytes,
// giving "3044" in front. The length is a single byte in DER's short form, which holds for bodies
// up to 127 bytes.
std::string der_sequence(const std::string& body_hex) {
    char length[3];
    snprintf(length, sizeof length, "%02x", unsigned(body_hex.size() / 2));
    return "30" + std::string(length) + body_hex;
}

// Writes `contents` unchanged (binary mode keeps "\r\n" as it is) and returns the path. The stream
// is a temporary that closes at the end of its statement, so the file is complete before a caller
// opens it. The caller removes the file.
std::string temporary_file(const std::string& name, const std::string& contents) {
    const std::string path = ::testing::TempDir() + "key_codec_" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// --- Base64 ---------------------------------------------------------------

TEST(Base64Decode, StopsAtPaddingAndForeignCharacters) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Each character carries 6 bits, and bits that fill no whole byte are dropped: "TQ" is 12
    // bits, so one byte and 4 bits lost, while a lone "T" has only 6 and gives nothing. The last
    // row but one covers the two highest digits, 62 and 63.
    const Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWE", "Ma"},          // 3 leftover characters give 2 bytes
        {"TQ", "M"},            // 2 give 1
        {"TWFuT", "Man"},       // a single leftover character gives none
        {"TWFu\nTWFu", "Man"},  // a line break ends the data
        {"TW Fu", "M"},         // so does a blank
        {"+/+/", "\xfb\xff\xbf"},
        {"TWFu=TWFu", "Man"},
    };
    for (const Case& c : cases) {
        // Old contents that must be gone afterwards: the decoder has to replace the vector, not
        // append to it, even when the text is empty.
        std::vector<uint8_t> bytes = {1, 2, 3};
        EXPECT_EQ(base64_decode(c.text, bytes), int32_t(c.expected.size())) << c.text;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.text;
    }
}

// --- PEM -------------------------------------------------------------------

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_PUBKEY(bio, key), 1);
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no terminating zero, so the string is built
    // from pointer and size, and before BIO_free releases that buffer.
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(size));
    BIO_free(bio);
    return pem;
}

// The public point as 64 bytes, X then Y, which is the form the decoder under test must give.
// libcrypto hands it out uncompressed: a 0x04 byte followed by two 32-byte coordinates, 65 bytes
// in all.
std::vector<uint8_t> libcrypto_point(EVP_PKEY* key) {
    uint8_t point[65];
    size_t size = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                              sizeof point, &size), 1);
    EXPECT_EQ(size, 65u);
    // Skips the 0x04 in front of X.
    return std::vector<uint8_t>(point + 1, point + 65);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. Starting again at the match would loop forever
    // when `to` contains `from`, as in "\n" to "\r\n". `from` must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(PemPublicKey, LibcryptoKeysDecodeToTheirPoint) {
    // Each round makes a new random key, so the loop covers different coordinates on every run.
    for (int i = 0; i < 8; ++i) {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        ASSERT_NE(key, nullptr);
        const std::string pem = pem_of(key);
        const std::vector<uint8_t> expected = libcrypto_point(key);
        EVP_PKEY_free(key);

        // The same key with LF line ends, with CRLF line ends, and between foreign lines: text
        // before the BEGIN line and another block's BEGIN after the END line must not disturb the
        // decoding.
        for (const std::string& text : {pem, replace_all(pem, "\n", "\r\n"),
                                        "# comment\n" + pem + "-----BEGIN OTHER-----\n"}) {
            uint8_t decoded[64] = {};
            ASSERT_EQ(decode_pem_public_key(text, decoded), PemResult::ok) << text;
            EXPECT_EQ(bytes_to_hex(decoded, 64), bytes_to_hex(expected));
        }
        uint8_t from_file[64] = {};
        const std::string path = temporary_file("p256.pem", replace_all(pem, "\n", "\r\n"));
        // The file version returns true on failure, the reverse of what a reader may expect, so
        // false means that the key was decoded.
        EXPECT_FALSE(get_pubkey_from_pem(path, from_file));
        EXPECT_EQ(bytes_to_hex(from_file, 64), bytes_to_hex(expected));
        remove(path.c_str());
    }
}

TEST(PemPublicKey, RefusesMalformedFilesWithTheirMessage) {
    // A well-formed PEM file of the wrong curve: its labels are right, but a P-384 key decodes to
    // more bytes than a P-256 key, so only the length check can refuse it.
    EVP_PKEY* p384 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    ASSERT_NE(p384, nullptr);
    const std::string p384_pem = pem_of(p384);
    EVP_PKEY_free(p384);
    EVP_PKEY* p256 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    const std::string pem = pem_of(p256);
    EVP_PKEY_free(p256);

    struct Case {
        std::string name;
        std::string text;
        PemResult result;
        std::string message;
    };
    // Broken labels give bad_format; a sound frame around the wrong number of bytes gives
    // bad_length. "private_label" changes both the BEGIN and the END line. "blank_in_body" puts a
    // blank before each line break; Base64 decoding ends at a blank, so the body comes out too
    // short.
    const Case cases[] = {
        {"p384", p384_pem, PemResult::bad_length, "[ERROR] Pem file data length\n"},
        {"no_begin", replace_all(pem, "-----BEGIN PUBLIC KEY-----", ""), PemResult::bad_format,
         "[ERROR] Pem file format\n"},
        {"no_end", replace_all(pem, "-----END PUBLIC KEY-----", ""), PemResult::bad_format,
         "[ERROR] Pem file format\n"},
        {"private_label", replace_all(pem, "PUBLIC KEY", "PRIVATE KEY"), PemResult::bad_format,
         "[ERROR] Pem file format\n"},
        {"blank_in_body", replace_all(pem, "\n", " \n"), PemResult::bad_length,
         "[ERROR] Pem file data length\n"},
        {"empty_body", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n",
         PemResult::bad_length, "[ERROR] Pem file data length\n"},
    };
    for (const Case& c : cases) {
        uint8_t key[64];
        // A marker that shows whether a refused text still reached the output buffer.
        memset(key, 0x5a, sizeof key);
        EXPECT_EQ(decode_pem_public_key(c.text, key), c.result) << c.name;
        EXPECT_EQ(key[0], 0x5a) << c.name << ": key written on failure";

        // The same text again through the file version, which adds the printed message and returns
        // true on refusal.
        const std::string path = temporary_file(c.name, c.text);
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(get_pubkey_from_pem(path, key)) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message) << c.name;
        remove(path.c_str());
    }
    uint8_t key[64];
    ::testing::internal::CaptureStdout();
    // The directory does not exist, so the file cannot be opened; this is reported with the same
    // message as a file of the wrong format.
    EXPECT_TRUE(get_pubkey_from_pem(::testing::TempDir() + "no/such/key.pem", key));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ERROR] Pem file format\n");
}

// --- DER signature ------------------------------------------------------

TEST(DerSignature, TableOfTexts) {
    struct Case {
        std::string name;
        std::string text;
        DerSignatureResult result;
        std::string r_hex;  // expected r and s on success
        std::string s_hex;
    };
    // Length 0x1f = 31: correct DER for a small integer, but shorter than the two sizes the
    // decoder takes, 32 and 33.
    const std::string r31 = "021f" + std::string(62, 'c');
    const std::string s31 = "021f" + std::string(62, 'd');
    const std::string r33_other_lead = "0221" "ff" + std::string(64, 'a');
    // Most rows break one thing and keep the rest consistent. "total length off by one" says 0x45
    // = 69 for a 68-byte body. "r runs past the end" promises 32 bytes and brings 10, while the
    // outer length is right for what is there. The longest P-256 signature is 2 + 35 + 35 = 72
    // bytes, 144 characters; the row beyond it has 3 bytes more.
    const Case cases[] = {
        {"both 33 bytes", der_sequence(der_r33 + der_s33), DerSignatureResult::ok,
         std::string(64, 'a'), std::string(64, 'b')},
        {"both 32 bytes", der_sequence(der_r32 + der_s32), DerSignatureResult::ok,
         std::string(64, '1'), std::string(64, '2')},
        {"33 then 32", der_sequence(der_r33 + der_s32), DerSignatureResult::ok,
         std::string(64, 'a'), std::string(64, '2')},
        {"leading byte is not tested", der_sequence(r33_other_lead + der_s32),
         DerSignatureResult::ok, std::string(64, 'a'), std::string(64, '2')},
        {"upper case digits", der_sequence("0221" "00" + std::string(64, 'A') + der_s33),
         DerSignatureResult::ok, std::string(64, 'a'), std::string(64, 'b')},
        {"odd trailing character ignored", der_sequence(der_r32 + der_s32) + "f",
         DerSignatureResult::ok, std::string(64, '1'), std::string(64, '2')},
        {"31-byte r", der_sequence(r31 + der_s32), DerSignatureResult::bad_r_length, "", ""},
        {"31-byte s", der_sequence(der_r32 + s31), DerSignatureResult::bad_s_length, "", ""},
        {"14 characters", "30060201010201", DerSignatureResult::too_short, "", ""},
        {"empty", "", DerSignatureResult::too_short, "", ""},
        {"SET instead of SEQUENCE", "31" + der_sequence(der_r32 + der_s32).substr(2),
         DerSignatureResult::bad_format, "", ""},
        {"total length off by one", "3045" + der_r32 + der_s32, DerSignatureResult::bad_format, "", ""},
        {"r tag not INTEGER", der_sequence("0320" + std::string(64, '1') + der_s32),
         DerSignatureResult::bad_format, "", ""},
        {"s tag not INTEGER", der_sequence(der_r32 + "0420" + std::string(64, '2')),
         DerSignatureResult::bad_format, "", ""},
        {"r runs past the end", der_sequence("0220" + std::string(20, '1')),
         DerSignatureResult::bad_format, "", ""},
        {"s tag past the end", der_sequence(der_r32), DerSignatureResult::bad_format, "", ""},
        {"s runs past the end", der_sequence(der_r32 + "0221" "00" + std::string(62, '2')),
         DerSignatureResult::bad_format, "", ""},
        {"longer than any P-256 signature",
         der_sequence(der_r33 + der_s33 + std::string(6, '0')), DerSignatureResult::too_long, "", ""},
        {"huge text", std::string(100000, '3'), DerSignatureResult::too_long, "", ""},
        {"pair of non-hex letters", "zz" + der_sequence(der_r32 + der_s32).substr(2),
         DerSignatureResult::bad_hex, "", ""},
        {"non-hex pair in s", der_sequence(der_r32 + "0220" "zz" + std::string(62, '2')),
         DerSignatureResult::bad_hex, "", ""},
    };
    for (const Case& c : cases) {
        uint8_t signature[64] = {};
        EXPECT_EQ(decode_der_signature(c.text, signature), c.result) << c.name;
        // r and s are compared only on success; refused rows leave their expected texts empty.
        if (c.result == DerSignatureResult::ok) {
            EXPECT_EQ(bytes_to_hex(signature, 32), c.r_hex) << c.name;
            EXPECT_EQ(bytes_to_hex(signature + 32, 32), c.s_hex) << c.name;
        }
    }
}

// Pairs are read the way strtol reads them: blanks, a sign and "0x" before
// the digits are taken, reading stops at the first non-digit.
TEST(DerSignature, PairsReadLikeStrtol) {
    struct Case {
        std::string pair;
        int byte;  // -1: the conversion fails
    };
    // "-1" converts to -1, whose low byte is 0xff. "0x" reads the 0 and stops at the x, which
    // gives 0. The last three pairs have no digit where one is needed, so nothing is converted.
    const Case cases[] = {{"7f", 0x7f}, {"A0", 0xa0}, {" 9", 0x09}, {"+a", 0x0a}, {"-1", 0xff},
                          {"0x", 0x00}, {"5g", 0x05}, {"g5", -1},   {"  ", -1},   {"-z", -1}};
    for (const Case& c : cases) {
        // The pair stands in the leading byte of s (index 38 of a 32+32 text).
        const std::string text = der_sequence(der_r32 + "0220" + c.pair + std::string(62, '2'));
        uint8_t signature[64] = {};
        const DerSignatureResult result = decode_der_signature(text, signature);
        if (c.byte < 0) {
            EXPECT_EQ(result, DerSignatureResult::bad_hex) << "'" << c.pair << "'";
        } else {
            ASSERT_EQ(result, DerSignatureResult::ok) << "'" << c.pair << "'";
            // Byte 32 of the result is the first byte of s. The pair and the 62 characters after
            // it make exactly 32 bytes, so no leading byte is dropped in front of it.
            EXPECT_EQ(signature[32], c.byte) << "'" << c.pair << "'";
        }
    }
}

TEST(DerSignature, PrintsOneMessagePerRefusal) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Bad digits and bad structure share one message. The too_long row takes its text from
    // der_signature_message, so it checks only that this text is printed; the last check of the
    // test makes sure it is not empty. An empty message marks the row that must succeed.
    const Case cases[] = {
        {"30060201010201", "[ERROR] signature data length\n"},
        {"31" + der_sequence(der_r32 + der_s32).substr(2), "[ERROR] signature data format\n"},
        {der_sequence("021f" + std::string(62, 'c') + der_s32), "[ERROR] length of R\n"},
        {der_sequence(der_r32 + "021f" + std::string(62, 'd')), "[ERROR] length of S\n"},
        {"zz" + der_sequence(der_r32 + der_s32).substr(2), "[ERROR] signature data format\n"},
        {std::string(200, '0'), std::string(der_signature_message(DerSignatureResult::too_long)) + "\n"},
        {der_sequence(der_r32 + der_s32), ""},
    };
    for (const Case& c : cases) {
        uint8_t signature[64];
        ::testing::internal::CaptureStdout();
        // The function returns true on refusal, so the result must be true exactly when a message
        // is expected.
        EXPECT_EQ(get_signature_from_ASN(c.text, signature), !c.message.empty()) << c.text;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message) << c.text;
    }
    EXPECT_STRNE(der_signature_message(DerSignatureResult::too_long), "");
}

// Bytes of a DER INTEGER's contents: a leading zero byte is added when the
// top bit of the value is set.
int der_integer_size(const BIGNUM* value) {
    // A bit count divisible by 8 means that the top bit of the first byte is set. 256 bits give 32
    // + 1 = 33 bytes, 255 bits give 32, 248 bits give 31 + 1 = 32, and 247 bits give 31, which the
    // decoder refuses.
    return BN_num_bytes(value) + (BN_num_bits(value) % 8 == 0 ? 1 : 0);
}

// Signatures made by libcrypto: those whose r and s are both encoded in 32
// or 33 bytes decode to libcrypto's r and s; a shorter encoding is refused
// with its length result.
TEST(DerSignature, LibcryptoSignaturesDecodeToTheirIntegers) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(key, nullptr);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    // The digest can stay the same for all rounds: ECDSA takes a new secret number for each
    // signature, so r and s differ every time.
    const uint8_t digest[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    int decoded = 0;
    for (int i = 0; i < 300; ++i) {
        uint8_t der[80];
        // Set anew in each round, because EVP_PKEY_sign reads it as the room in `der` and
        // overwrites it with the size written. 80 bytes are enough for the longest signature, 72.
        size_t der_size = sizeof der;
        ASSERT_EQ(EVP_PKEY_sign(ctx, der, &der_size, digest, sizeof digest), 1);
        // d2i_ECDSA_SIG moves the pointer it is given past what it parsed, so it gets a copy.
        const unsigned char* cursor = der;
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, long(der_size));
        ASSERT_NE(sig, nullptr);
        const BIGNUM* r = nullptr;
        const BIGNUM* s = nullptr;
        ECDSA_SIG_get0(sig, &r, &s);
        uint8_t expected[64];
        // Pads with zeros on the left to 32 bytes, so a short integer still lines up with the
        // fixed-size halves of the decoder's output.
        BN_bn2binpad(r, expected, 32);
        BN_bn2binpad(s, expected + 32, 32);
        // r and s belong to `sig`, so everything needed from them is taken before it is freed.
        const bool r_short = der_integer_size(r) < 32;
        const bool s_short = der_integer_size(s) < 32;
        ECDSA_SIG_free(sig);

        uint8_t signature[64] = {};
        const DerSignatureResult result = decode_der_signature(bytes_to_hex(der, der_size), signature);
        // r is tested first because the decoder reports r when both are short.
        if (r_short) {
            EXPECT_EQ(result, DerSignatureResult::bad_r_length);
        } else if (s_short) {
            EXPECT_EQ(result, DerSignatureResult::bad_s_length);
        } else {
            ASSERT_EQ(result, DerSignatureResult::ok) << bytes_to_hex(der, der_size);
            EXPECT_EQ(bytes_to_hex(signature, 64), bytes_to_hex(expected, 64));
            ++decoded;
        }
    }
    // An integer below 2^247 is too short, about 1 in 512 for each of r and s, so roughly one
    // signature in 300 is refused. The bound leaves ample room for chance and still proves that
    // the comparison with libcrypto really ran.
    EXPECT_GT(decoded, 250);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}

}  // namespace
