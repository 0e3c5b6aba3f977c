// Value conversions and the text helpers the INI reader and the flows use.
#include "tool_test_util.h"
#include "value.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Text that is not wholly a number converts to 0, so a caller cannot tell a failure from a real
// zero: "12 ", "1a", "+5" and "" all give 0. A minus may stand before the digits, and in base 16
// also before the 0x prefix.
TEST(ValueTest, IntegerConversionAcceptsOnlyCleanDigits)
{
    struct Case {
        const char* text;
        uint8_t base;
        int64_t expected;
    };
    // The last row is 2^64 + 1, so dropping everything above 64 bits leaves 1.
    const Case cases[] = {
        {"16", 10, 16},     {"10", 16, 16},   {"0x10", 10, 0},  {"0x10", 16, 16}, {"0X1f", 16, 31},
        {"FF", 16, 255},    {"FF", 10, 0},    {"-5", 10, -5},   {"-5", 16, -5},   {"-0x10", 16, -16},
        {"-", 10, 0},       {"0x", 16, 0},    {"+5", 10, 0},    {"", 10, 0},      {"12 ", 10, 0},
        {"1a", 10, 0},      {"12", 8, 12},    // any base but 16 reads decimal
        {"18446744073709551617", 10, 1},      // wraps in 64 bits
    };
    for (const Case& c : cases) {
        // The base is a uint8_t, which a stream would print as a character; int() makes it a
        // number.
        EXPECT_EQ(Value(c.text).toLongLong(c.base), c.expected) << "'" << c.text << "' base " << int(c.base);
    }
    // Narrower conversions keep the low bits instead of clamping: 0x1FF leaves 0xFF, which is -1
    // as int8_t, 0x12345 leaves 0x2345, and 0x100000001 leaves 1.
    EXPECT_EQ(Value("1FF").toChar(16), int8_t(-1));
    EXPECT_EQ(Value("12345").toShort(16), int16_t(0x2345));
    EXPECT_EQ(Value("100000001").toInt(16), 1);
}

TEST(ValueTest, BoolIsTrueOnlyForTheTwoSpellings)
{
    EXPECT_TRUE(Value("True").toBool());
    EXPECT_TRUE(Value("true").toBool());
    // The leading space in " true" shows that the text is compared untrimmed.
    for (const char* text : {"TRUE", "1", "", "yes", " true"}) EXPECT_FALSE(Value(text).toBool()) << text;
}

TEST(ValueTest, ByteStringStopsAtTheFirstBadPairAndNeverPassesCapacity)
{
    const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    // Eight bytes larger than the capacity passed below, so that an overrun lands on the 0xEE
    // filler and shows.
    uint8_t out[40];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Value(hex64).toU8Array(out, 32), 32);
    EXPECT_EQ(out[9], 0x99);
    EXPECT_EQ(out[31], 0xFF);
    EXPECT_EQ(out[32], 0xEE) << "written past the capacity";

    std::string bad = hex64;
    // Character 10 opens pair 5, so pairs 0 to 4 are converted and the count is 5.
    bad[10] = 'g';
    EXPECT_EQ(Value(bad).toU8Array(out, 32), 5);

    // Earlier conversions stored 0x00 in out[0]; without a new fill the check for an untouched
    // destination would fail. Dropping one character leaves 63, an odd length.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Value(hex64.substr(1)).toU8Array(out, 32), 0);
    EXPECT_EQ(out[0], 0xEE) << "odd length must leave the destination untouched";

    // A text longer than the capacity is cut to it, not refused.
    EXPECT_EQ(Value(hex64).toU8Array(out, 4), 4);
    struct Pair {
        const char* text;
        int32_t count;
        uint8_t first;
    };
    // A pair may also be a sign and a digit: "-5" is stored modulo 256, 251 or 0xFB. "0x" counts
    // as one zero byte, while a leading space ends the conversion.
    const Pair pairs[] = {{"-5", 1, 0xFB}, {"0x", 1, 0x00}, {"aB", 1, 0xAB}, {" 5", 0, 0}, {"--", 0, 0}, {"zz", 0, 0}};
    for (const Pair& p : pairs) {
        uint8_t byte = 0;
        EXPECT_EQ(Value(p.text).toU8Array(&byte, 1), p.count) << p.text;
        if (p.count == 1) {
            EXPECT_EQ(byte, p.first) << p.text;
        }
    }
}

// Emptiness is judged before trimming: "a,,b," loses its empty pieces, but " , " has two pieces of
// one space each, which survive as empty strings.
TEST(ValueTest, SplitSkipsEmptyPiecesAndTrimsTheRest)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(split("a, b ,c", ","), (List{"a", "b", "c"}));
    EXPECT_EQ(split("a,,b,", ","), (List{"a", "b"}));
    EXPECT_EQ(split(",x", ","), (List{"x"}));
    EXPECT_EQ(split(" , ", ","), (List{"", ""}));
    EXPECT_EQ(split("", ","), List{});
    EXPECT_EQ(split("abc", ","), (List{"abc"}));
    EXPECT_EQ(split("=v", "="), (List{"v"}));
    // The three-argument form adds to the list it is given and keeps what was there.
    List appended{"first"};
    split("a,b", ",", appended);
    EXPECT_EQ(appended, (List{"first", "a", "b"}));
    EXPECT_EQ(Value("5A, A5").toStringList(","), (List{"5A", "A5"}));
}

TEST(ValueTest, TextHelpers)
{
    EXPECT_EQ(modify_string(" \t a b\r\n"), "a b");
    EXPECT_EQ(modify_string(" \t\r\n"), "");
    EXPECT_FALSE(endwith("image.BIN", ".bin"));
    EXPECT_TRUE(endwith(".bin", ".bin"));
    EXPECT_FALSE(endwith("bin", ".bin"));
    EXPECT_EQ(u32ToHex(0, 2), "00");
    EXPECT_EQ(u32ToHex(0x0A, 2), "0a");
    // The second argument is a minimum width: four digits stay four when two are asked for.
    EXPECT_EQ(u32ToHex(0x1234, 2), "1234");
    EXPECT_EQ(u32ToHex(0xABCDEF01u, 0), "abcdef01");
    EXPECT_EQ(getFilePath("out/post.bin", "/"), "out/");
    EXPECT_EQ(getFilePath("post.bin", "/"), "./");
    EXPECT_EQ(getFilePath("/post.bin", "/"), "/");

    std::string path = "a\\b\\c.bin";
    EXPECT_EQ(replace_string(path, "\\", "/"), "a/b/c.bin");
    EXPECT_EQ(path, "a/b/c.bin");
    // Removing the inner "ab" of "aabb" joins a new "ab", which must be found too for the result
    // to be empty.
    std::string nested = "aabb";
    EXPECT_EQ(replace_string(nested, "ab", ""), "") << "each search starts again from the beginning";
    std::string growing = "xax";
    EXPECT_EQ(replace_string(growing, "a", "aa"), "xaax") << "must end when the replacement holds the pattern";

    const std::vector<std::string> list{"pubkey", "sign"};
    EXPECT_TRUE(isElementOfArray("sign", list));
    // Only a whole element matches; "sig" is merely the start of "sign".
    EXPECT_FALSE(isElementOfArray("sig", list));
    EXPECT_FALSE(isElementOfArray("", {}));
}

TEST(ValueTest, SaveAsBinaryWritesExactlyTheBytes)
{
    ScratchDir dir;
    // The zero in the middle would cut the file short if the data were handled as a C string.
    const std::vector<uint8_t> bytes{1, 2, 0, 255};
    ASSERT_TRUE(save_as_binary(dir / "h.bin", bytes.data(), 4));
    EXPECT_EQ(read_bytes(dir / "h.bin"), bytes);
    EXPECT_FALSE(save_as_binary(dir / "missing/h.bin", bytes.data(), 4));

    // A write that stops short is a failure and leaves no truncated file.
    const std::vector<uint8_t> digest(32, 0xAB);
    // Declared outside the block so that the process-wide size limit is lifted before the result
    // is checked. Only 8 of the 32 bytes fit under it.
    bool written;
    {
        FileSizeLimit limit(8);
        written = save_as_binary(dir / "short.bin", digest.data(), 32);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(file_exists(dir / "short.bin"));
}

TEST(ValueTest, WipingOverwritesTheSecretText)
{
    std::string secret(80, 'k');
    // Taken before the wipe, since afterwards the string is empty and no longer shows its old
    // characters.
    const char* storage = secret.data();
    wipe_secret(secret);
    ASSERT_TRUE(secret.empty());
    // This has to be fatal: with another buffer in place, the loop below would read memory that
    // may have been freed.
    ASSERT_EQ(secret.data(), storage) << "the buffer must be wiped in place, not swapped";
    for (size_t i = 0; i < 80; ++i) ASSERT_EQ(storage[i], '\0') << "character " << i << " survived";
    uint8_t key[4] = {1, 2, 3, 4};
    wipe_secret(key, sizeof key);
    EXPECT_EQ(key[0] | key[1] | key[2] | key[3], 0);
}

}  // namespace
