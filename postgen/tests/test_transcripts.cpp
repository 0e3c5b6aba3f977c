// postgen's whole standard output, line by line, for the main runs and every
// failure status: each run is compared with an expected transcript kept in
// transcripts/, so that a message out of its place shows. Runs use a fixed
// test key (its public half in transcripts/test_key_pub.pem) and a signature
// made with it, so that only what is random stays masked: in an expected
// line, {hex64} stands for 64 and {hex128} for 128 lower-case hexadecimal
// digits (a generated key's public half and digest, a fresh signature).
#include "postgen_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#ifndef POSTGEN_TRANSCRIPT_DIR
#error "POSTGEN_TRANSCRIPT_DIR must name the directory of expected transcripts"
#endif

namespace {

const std::string kTranscripts = POSTGEN_TRANSCRIPT_DIR;

// The private key whose public half is in test_key_pub.pem; a test fixture,
// never used for anything else.
const char* const kTestKey = "36d91154043f52502b8680e0236ec8fa722b0c3a6230115697b20263475998d3";
// DER signature of the example firmware image made with that key.
const char* const kTestSignature =
    "3045022011dcfac60128c4597dca9fb44d8c9ba0dd554af2dd8df6a784e524778eab80d1022100d75a90b5831f4f0d9598f8e0"
    "978a7eb50dc1eba63e7a36bcd520203356c3705a";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    if (!text.empty() && text.back() != '\n') lines.back() += "<no line feed at the end>";
    return lines;
}

// A pattern matching `expected` literally except for the placeholders.
std::regex line_pattern(const std::string& expected)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern = std::regex_replace(expected, special, R"(\$&)");
    for (const auto& [mask, hex] : {std::pair<std::string, std::string>{R"(\{hex64\})", "[0-9a-f]{64}"},
                                    {R"(\{hex128\})", "[0-9a-f]{128}"}}) {
        for (size_t at; (at = pattern.find(mask)) != std::string::npos;) pattern.replace(at, mask.size(), hex);
    }
    return std::regex(pattern);
}

// Compares `actual` with the transcript file `name` line by line; names the
// first line that differs.
void expect_transcript(const std::string& actual, const std::string& name)
{
    const std::string expected_text = read_file(kTranscripts + "/" + name);
    ASSERT_FALSE(expected_text.empty()) << "missing transcript " << name;
    const std::vector<std::string> expected = lines_of(expected_text);
    const std::vector<std::string> got = lines_of(actual);
    for (size_t i = 0; i < expected.size() && i < got.size(); ++i) {
        if (!std::regex_match(got[i], line_pattern(expected[i]))) {
            ADD_FAILURE() << name << ", line " << i + 1 << ":\n  expected: " << expected[i] << "\n  actual:   " << got[i]
                          << "\nwhole output:\n"
                          << actual;
            return;
        }
    }
    EXPECT_EQ(got.size(), expected.size()) << name << ": the number of lines differs; whole output:\n" << actual;
}

class PostgenTranscriptTest : public ::testing::Test {
protected:
    PostgenTranscriptTest()
    {
        const std::string examples = POSTGEN_EXAMPLES_DIR;
        std::filesystem::copy_file(examples + "/post.ini", dir / "post.ini");
        std::filesystem::copy_file(examples + "/firmware.bin", dir / "image.bin");
        std::filesystem::copy_file(kTranscripts + "/test_key_pub.pem", dir / "pub.pem");
        std::string keyed = read_file(dir / "post.ini");
        const std::string anchor = "public_key_hash_name = public_key_hash.bin\n";
        keyed.insert(keyed.find(anchor) + anchor.size(), std::string("private_key = ") + kTestKey + "\n");
        write_file(dir / "keyed.ini", keyed);
        write_file(dir / "nolist.ini", "[Post_Data]\n");
        write_file(dir / "other.bin", "another image");
        write_file(dir / "bad.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    }

    ScratchDir dir;
};

struct TranscriptCase {
    const char* transcript;
    std::vector<std::string> args;
    int status;
    RunSettings settings;
};

TEST_F(PostgenTranscriptTest, EveryRunPrintsItsTranscript)
{
    // Larger than 32 bits, without taking disk space.
    {
        const int fd = ::open((dir / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 32 | 1), 0);
        ::close(fd);
    }
    using Args = std::vector<std::string>;
    const Args normal{"--input", "image.bin", "--config", "post.ini", "--output", "post.bin"};
    const Args keyed{"--input", "image.bin", "--config", "keyed.ini", "--output", "post.bin"};
    const Args external{"--external-signing", "--input", "image.bin", "--config", "post.ini",
                        "--output",           "post.bin", "--pubkey",  "pub.pem"};
    auto with = [](Args base, const Args& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::string config_size = std::to_string(read_file(dir / "post.ini").size());
    const std::vector<TranscriptCase> cases = {
        {"normal_key_option.txt", with(normal, {"--private-key", kTestKey}), 0, {}},
        {"normal_key_in_config.txt", keyed, 0, {}},
        {"external.txt", with(external, {"--signature", kTestSignature}), 0, {}},
        {"no_options.txt", {}, 255, {}},
        {"config_suffix.txt", {"-i", "image.bin", "-c", "post.cfg", "-o", "post.bin"}, 255, {}},
        {"config_missing.txt", {"-i", "image.bin", "-c", "absent.ini", "-o", "post.bin"}, 1, {}},
        {"image_missing.txt", {"-i", "absent.bin", "-c", "post.ini", "-o", "post.bin"}, 2, {}},
        {"image_too_large.txt", {"-i", "huge.bin", "-c", "keyed.ini", "-o", "post.bin"}, 3, {}},
        {"key_not_on_curve.txt", with(normal, {"-p", std::string(64, '0')}), 4, {}},
        {"key_not_stored.txt", normal, 4, RunSettings{std::stoul(config_size) + 8, std::nullopt}},
        {"hash_file_unwritable.txt", with(keyed, {"-o", "nodir/post.bin"}), 5, {}},
        {"verify_failed.txt", with(external, {"-i", "other.bin", "--signature", kTestSignature}), 6, {}},
        {"post_file_failed.txt", with(normal, {"-c", "nolist.ini", "-p", kTestKey}), 7, {}},
        {"pem_rejected.txt", with(external, {"--pubkey", "bad.pem", "--signature", kTestSignature}), 8, {}},
        {"signature_rejected.txt", with(external, {"--signature", "31" + std::string(kTestSignature).substr(2)}), 9,
         {}},
        // Last: it stores a generated key in post.ini.
        {"normal_generated_key.txt", normal, 0, {}},
    };
    for (const TranscriptCase& c : cases) {
        SCOPED_TRACE(c.transcript);
        const RunResult result = run_postgen(c.args, dir.path(), c.settings);
        EXPECT_EQ(result.status, c.status) << result.out;
        expect_transcript(result.out, c.transcript);
    }
}

}  // namespace
