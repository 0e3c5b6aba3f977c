// The post data generator: the layout of the worked example byte for byte
// with its variants, every configuration error with its message and no
// output file, and the layout edge cases.
#include "post_data.h"
#include "tool_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The configuration that the other tests vary by text edits. Its blocks take 16, 64 and 80 bytes,
// so header starts at 0, pubkey at 16 and sign at 80, and the data ends at 160. The header's value
// is 2 magic bytes and the 4 of the file size, which makes the 6 it declares. The parameters go
// into the text as they are, so a test can also pass odd spellings.
std::string worked_example(const std::string& big_endian = "true", const std::string& unit = "2")
{
    return "[Post_Data]\n"
           "data_list = header, pubkey, sign\n"
           "[Offset_Record]\n"
           "record_list = pubkey, sign\n"
           "record_list_max_size = 4\n"
           "record_unit_byte_size = " + unit + "\n"
           "record_unit_big_endian = " + big_endian + "\n"
           "[header]\n"
           "value_byte_size = 6\n"
           "extend_byte_size = 16\n"
           "fill_value = 00\n"
           "value = magic, size\n"
           "[[Enumerate_List]]\n"
           "magic = 5A, A5\n"
           "size = [file_size]\n"
           "[pubkey]\n"
           "value_byte_size = 64\n"
           "extend_byte_size = 64\n"
           "value = key\n"
           "[[Enumerate_List]]\n"
           "key = [public_key]\n"
           "[sign]\n"
           "value_byte_size = 64\n"
           "extend_byte_size = 80\n"
           "fill_value = FF\n"
           "value = sig\n"
           "[[Enumerate_List]]\n"
           "sig = [signature]\n";
}

class PostDataTest : public ::testing::Test {
protected:
    PostDataTest()
    {
        // The key runs from 0x40 to 0x7F and the signature from 0x90 to 0xCF. The ranges do not
        // overlap, so swapped or shifted blocks show up in the comparison.
        for (int i = 0; i < 64; ++i) {
            public_key[i] = uint8_t(0x40 + i);
            signature[i] = uint8_t(0x90 + i);
        }
    }

    // Runs the generator on `ini` with the three standard elements; the
    // printed text lands in `printed`.
    int32_t generate(const std::string& ini)
    {
        write_file(dir / "post.ini", ini);
        ConfigObj config(dir / "post.ini");
        EXPECT_TRUE(config.loaded());
        // The names carry their brackets, just as the configuration's value lists refer to them.
        const std::vector<config_element_t> elements = {
            {"[public_key]", public_key, 64},
            {"[signature]", signature, 64},
            {"[file_size]", file_size, 4},
        };
        ::testing::internal::CaptureStdout();
        const int32_t code = generate_post_binary_file(&config, output(), elements);
        // Pushes out text still held in the stdio buffer before the capture ends, so it counts for
        // this run.
        std::fflush(stdout);
        printed = ::testing::internal::GetCapturedStdout();
        return code;
    }

    std::string output() const { return dir / "post.bin"; }

    ScratchDir dir;
    uint8_t public_key[64];
    uint8_t signature[64];
    // Low byte first: 0x1234.
    uint8_t file_size[4] = {0x34, 0x12, 0x00, 0x00};  // 4660
    std::string printed;
};

TEST_F(PostDataTest, WorkedExampleHoldsByteForByte)
{
    ASSERT_EQ(generate(worked_example()), 0) << printed;
    EXPECT_EQ(printed, "");
    const std::vector<uint8_t> post = read_bytes(output());
    // 160 bytes of data and a table of 4 * 2 bytes are filled up to one 4096-byte unit.
    ASSERT_EQ(post.size(), 4096u);

    // Starting from 0xFF covers the gap before the table and also the last 16 bytes of sign, whose
    // fill value is FF.
    std::vector<uint8_t> expected(4096, 0xFF);
    const uint8_t header[6] = {0x5A, 0xA5, 0x34, 0x12, 0x00, 0x00};
    std::copy(header, header + 6, expected.begin());
    std::fill(expected.begin() + 6, expected.begin() + 16, 0x00);
    std::copy(public_key, public_key + 64, expected.begin() + 16);
    std::copy(signature, signature + 64, expected.begin() + 80);
    // The offsets 16 and 80 as two-byte big-endian numbers, then two unused slots of 0xFF. The
    // header is not in record_list, so its offset 0 does not appear. The table ends with the file:
    // 4096 - 8 = 4088.
    const uint8_t table[8] = {0x00, 0x10, 0x00, 0x50, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(table, table + 8, expected.begin() + 4088);
    EXPECT_EQ(bytes_to_hex(post), bytes_to_hex(expected));
}

TEST_F(PostDataTest, WorkedExampleTableVariants)
{
    ASSERT_EQ(generate(worked_example("false")), 0) << printed;
    std::vector<uint8_t> post = read_bytes(output());
    ASSERT_EQ(post.size(), 4096u);
    // The same offsets with the low byte first; unused slots look alike in both orders.
    EXPECT_EQ(bytes_to_hex(&post[4088], 8), "10005000ffffffff");
    EXPECT_EQ(post[4087], 0xFF);

    ASSERT_EQ(generate(worked_example("true", "4")), 0) << printed;
    post = read_bytes(output());
    ASSERT_EQ(post.size(), 4096u);
    // Four slots of 4 bytes take 16, so the table now starts at 4080.
    EXPECT_EQ(bytes_to_hex(&post[4080], 16), "0000001000000050ffffffffffffffff");
    EXPECT_EQ(bytes_to_hex(&post[0], 6), "5aa534120000");

    ASSERT_EQ(generate(worked_example("True", "0")), 0) << printed;
    post = read_bytes(output());
    ASSERT_EQ(post.size(), 4096u) << "a zero-byte slot takes no room";
    EXPECT_EQ(post[4095], 0xFF);
}

// Replaces the first occurrence of `from` in `text`.
std::string edit(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    // Without this check, an edit whose text is no longer in the configuration would run the
    // unedited one and hide what the case is about.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(PostDataTest, ConfigurationErrorsReportAndLeaveNoFile)
{
    const std::string base = worked_example();
    struct Case {
        std::string ini;
        int32_t code;
        std::string message;
    };
    // The edits change the first match only: "value_byte_size = 6" also begins the 64 of pubkey
    // and sign, but the header comes first. An empty "value =" ends with code 4, while "value = ,"
    // ends with the section's own code 7. With a sign block of 4016 bytes the data fills 16 + 64 +
    // 4016 = 4096, which leaves nothing for the 8-byte table. In the last row, 80 + 4294967295
    // would wrap to 79 in 32 bits.
    const std::vector<Case> cases = {
        {edit(base, "data_list = header, pubkey, sign", "data_list = ,"), 2,
         "[ERROR] Config file->Section(Post_Data)->Key(data_list) data error.\n"},
        {edit(base, "data_list = header, pubkey, sign\n", ""), 2,
         "[ERROR] Config file->Section(Post_Data)->Key(data_list) data error.\n"},
        {edit(base, "record_list = pubkey, sign\nrecord_list_max_size = 4",
              "record_list = pubkey, sign, nothere\nrecord_list_max_size = 2"),
         3, "[ERROR] config file->section(Offset_Record)->key(record_list_max_size) data error.\n"},
        {edit(base, "record_unit_byte_size = 2", "record_unit_byte_size = 5"), 3,
         "[ERROR] config file->section(Offset_Record)->key(record_unit_byte_size) data error.\n"},
        {edit(base, "value = key", "value ="), 4, "[ERROR] config file->section(pubkey)->key(value) data error.\n"},
        {edit(base, "value = key", "value = key, ghost"), 5,
         "[ERROR] config file->section(pubkey)->section(Enumerate_List)->key(ghost) data error.\n"},
        {edit(base, "magic = 5A, A5", "magic = ,"), 6,
         "[ERROR] config file->section(header)->section(Enumerate_List)->key(magic) data error.\n"},
        {edit(base, "value = key", "value = ,"), 7, "[ERROR] config file->section(pubkey) data error.\n"},
        {edit(base, "value_byte_size = 6", "value_byte_size = 7"), 7,
         "[ERROR] config file->section(header) data error.\n"},
        // A reference to nothing handed in adds no bytes; the count check catches it.
        {edit(base, "key = [public_key]", "key = [file_size], 01"), 7,
         "[ERROR] config file->section(pubkey) data error.\n"},
        {edit(base, "extend_byte_size = 80", "extend_byte_size = 4016"), 8,
         "[ERROR] no space for storing offset addresses.\n"},
        // 2^30 slots of 4 bytes: the table size must not wrap to 0 in 32 bits.
        {edit(base, "record_list_max_size = 4\nrecord_unit_byte_size = 2",
              "record_list_max_size = 1073741824\nrecord_unit_byte_size = 4"),
         8, "[ERROR] no space for storing offset addresses.\n"},
        // Extend sizes that add up beyond 32 bits would wrap the block size.
        {edit(base, "extend_byte_size = 80", "extend_byte_size = 4294967295"), 7,
         "[ERROR] config file->section(sign) data error.\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // Clears what an earlier case may have left, so the check for a missing file speaks for
        // this case alone.
        std::remove(output().c_str());
        EXPECT_EQ(generate(cases[i].ini), cases[i].code);
        EXPECT_EQ(printed, cases[i].message);
        EXPECT_FALSE(file_exists(output()));
    }
}

TEST_F(PostDataTest, UnopenableOutputAndUnloadedStore)
{
    write_file(dir / "post.ini", worked_example());
    ConfigObj config(dir / "post.ini");
    ::testing::internal::CaptureStdout();
    // The subdirectory "no" is never created, so the output cannot be opened although the
    // configuration is good.
    const std::string missing = dir / "no/post.bin";
    const std::vector<config_element_t> elements = {
        {"[public_key]", public_key, 64}, {"[signature]", signature, 64}, {"[file_size]", file_size, 4}};
    EXPECT_EQ(generate_post_binary_file(&config, missing, elements), 9);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ERROR] open output file(" + missing + ") error.\n");

    // absent.ini was never written, so the store is not loaded; a null store gets the same code 1.
    ConfigObj unloaded(dir / "absent.ini");
    EXPECT_EQ(generate_post_binary_file(&unloaded, output(), {}), 1);
    EXPECT_EQ(generate_post_binary_file(nullptr, output(), {}), 1);
    EXPECT_FALSE(file_exists(output()));
}

TEST_F(PostDataTest, WriteFailureIsReportedAndLeavesNoFile)
{
    // Declared outside the block so that it outlives the limit, which covers only the generator's
    // run. post.ini is written under the limit too, but stays well below 1000 bytes, so only the
    // output is cut off.
    int32_t code;
    {
        FileSizeLimit limit(1000);  // the 4096-byte file stops part-way, as on a full disk
        code = generate(worked_example());
    }
    EXPECT_EQ(code, 10);
    EXPECT_EQ(printed, "[ERROR] write output file(" + output() + ") error.\n");
    EXPECT_FALSE(file_exists(output()));
}

TEST_F(PostDataTest, LayoutEdgeCases)
{
    // No Offset_Record: no table, 0xFF up to the unit; byte items 1FF and zz;
    // fill_value absent fills with 0x00.
    const std::string no_table =
        "[Post_Data]\ndata_list = a\n"
        "[a]\nvalue_byte_size = 2\nextend_byte_size = 5\nvalue = t\n[[Enumerate_List]]\nt = 1FF, zz\n";
    ASSERT_EQ(generate(no_table), 0) << printed;
    std::vector<uint8_t> post = read_bytes(output());
    ASSERT_EQ(post.size(), 4096u);
    // 1FF keeps its low byte FF and zz counts as 00; three fill bytes of 00 complete the block of
    // 5, and the sixth byte is already the 0xFF up to the unit.
    EXPECT_EQ(bytes_to_hex(&post[0], 6), "ff00000000ff");

    // Elements filling the unit exactly: no room for a table unless it is empty.
    const std::string full =
        "[Post_Data]\ndata_list = a\n[Offset_Record]\nrecord_list = a\nrecord_list_max_size = 1\n"
        "record_unit_byte_size = 1\n"
        "[a]\nvalue_byte_size = 1\nextend_byte_size = 4096\nfill_value = 0x1\nvalue = t\n[[Enumerate_List]]\nt = 7\n";
    // The block takes all 4096 bytes, so even a table of one byte has no room. With a slot size of
    // 0 the table is 1 * 0 bytes and the same layout fits.
    EXPECT_EQ(generate(full), 8);
    ASSERT_EQ(generate(edit(full, "record_unit_byte_size = 1", "record_unit_byte_size = 0")), 0) << printed;
    post = read_bytes(output());
    ASSERT_EQ(post.size(), 4096u);
    EXPECT_EQ(post[0], 0x07);
    // The last byte is the block's fill value, written as 0x1 in the configuration, and not the
    // 0xFF used for gaps.
    EXPECT_EQ(post[4095], 0x01);

    // Extend sizes of 0 and no table: an empty file.
    ASSERT_EQ(generate(edit(no_table, "extend_byte_size = 5", "extend_byte_size = 0")), 0) << printed;
    // The value still has 2 bytes here, but the block size decides what is laid out, so nothing is
    // written and the file is made all the same.
    EXPECT_TRUE(file_exists(output()));
    EXPECT_EQ(read_bytes(output()).size(), 0u);

    // Slots follow data_list order whatever record_list says; a name that is
    // not laid out leaves its slot empty. A name listed twice is laid out twice.
    const std::string order =
        "[Post_Data]\ndata_list = a, b, a\n[Offset_Record]\nrecord_list = b, ghost, a\n"
        "record_list_max_size = 4\nrecord_unit_byte_size = 1\n"
        "[a]\nvalue_byte_size = 1\nextend_byte_size = 2\nvalue = t\n[[Enumerate_List]]\nt = AA\n"
        "[b]\nvalue_byte_size = 1\nextend_byte_size = 3\nvalue = t\n[[Enumerate_List]]\nt = BB\n";
    ASSERT_EQ(generate(order), 0) << printed;
    post = read_bytes(output());
    ASSERT_EQ(post.size(), 4096u);
    // a takes bytes 0 and 1, b takes 2 to 4, the second a takes 5 and 6, and the gap starts at 7.
    EXPECT_EQ(bytes_to_hex(&post[0], 8), "aa00bb0000aa00ff");
    // Slots for a at 0, b at 2 and a again at 5. The repeated a gets a slot of its own, ghost gets
    // none, and the fourth slot stays 0xFF.
    EXPECT_EQ(bytes_to_hex(&post[4092], 4), "000205ff");
}

}  // namespace
