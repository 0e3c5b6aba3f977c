// postgen as a whole: the built program runs as a child process; the openssl
// command makes keys and signatures for it and checks what it writes. Every
// exit status is reached here through the real program.
#include "postgen_runner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>

namespace {

// Runs a shell command line (openssl and friends); true when it exits 0.
bool shell(const std::string& command)
{
    // The command's output is dropped, so a failure shows only in the returned status.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

const std::string kOpenssl = OPENSSL_COMMAND;

// The DER header of a P-256 SubjectPublicKeyInfo up to the point's X.
const char* const kSpkiHeaderHex = "3059301306072a8648ce3d020106082a8648ce3d03010703420004";

// DER INTEGER of a 32-byte big-endian number (leading zeros dropped, a zero
// byte added when the top bit is set).
std::vector<uint8_t> der_integer(const uint8_t* number)
{
    // Stopping at 31 keeps one byte even for the number zero, which becomes 02 01 00.
    size_t start = 0;
    while (start < 31 && number[start] == 0) ++start;
    std::vector<uint8_t> body(number + start, number + 32);
    // DER integers are signed, so a first byte of 0x80 or more would read as negative. A 32-byte
    // number starting with 0x80 thus takes 33 bytes.
    if (body[0] & 0x80) body.insert(body.begin(), 0x00);
    std::vector<uint8_t> out{0x02, uint8_t(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// DER ECDSA-Sig-Value from r||s.
std::vector<uint8_t> der_signature(const uint8_t* r_s)
{
    std::vector<uint8_t> r = der_integer(r_s);
    const std::vector<uint8_t> s = der_integer(r_s + 32);
    r.insert(r.end(), s.begin(), s.end());
    // One length byte is enough: r and s take at most 2 + 33 bytes each, 70 together, and the
    // short form reaches 127.
    std::vector<uint8_t> out{0x30, uint8_t(r.size())};
    out.insert(out.end(), r.begin(), r.end());
    return out;
}

// r||s from a DER ECDSA-Sig-Value (as openssl writes it).
std::vector<uint8_t> raw_signature(const std::vector<uint8_t>& der)
{
    std::vector<uint8_t> raw(64, 0);
    // Skips the sequence's tag and length; from there each integer is a tag byte, a length byte
    // and the number.
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        const size_t length = der.at(at + 1);
        // The number is set flush right in its 32-byte half. A length of 33 loses its leading zero
        // byte; a length of 31 is copied to offset 1 of the half, after a zero from the initial
        // fill.
        const size_t copy = length > 32 ? 32 : length;
        std::copy(der.begin() + long(at + 2 + length - copy), der.begin() + long(at + 2 + length),
                  raw.begin() + long(part * 32 + 32 - copy));
        at += 2 + length;
    }
    return raw;
}

// A scratch directory holding a copy of the shipped example.
class PostgenCliTest : public ::testing::Test {
protected:
    PostgenCliTest()
    {
        // The tests rewrite the configuration, so they work on a copy. GoogleTest builds a new
        // fixture for each test, so each one starts again from the shipped text.
        std::filesystem::copy_file(std::string(POSTGEN_EXAMPLES_DIR) + "/post.ini", dir / "post.ini");
        std::filesystem::copy_file(std::string(POSTGEN_EXAMPLES_DIR) + "/firmware.bin", dir / "image.bin");
    }

    // The child changes into the scratch directory before it starts postgen, so relative names in
    // `args` are looked up there.
    RunResult run(const std::vector<std::string>& args) { return run_postgen(args, dir.path()); }

    RunResult run_normal(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--input", "image.bin", "--config", "post.ini", "--output", "post.bin"};
        // Extra options go last, so they take precedence over the standard ones when an option is
        // repeated.
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Makes an openssl key pair: key.pem, pub.pem; returns the SEC1 DER.
    std::vector<uint8_t> make_openssl_key()
    {
        // The later two commands read key.pem, so this one must run first. A second call replaces
        // the key pair for the rest of the test.
        EXPECT_TRUE(shell(kOpenssl + " ecparam -name prime256v1 -genkey -noout -out " + (dir / "key.pem")));
        EXPECT_TRUE(shell(kOpenssl + " ec -in " + (dir / "key.pem") + " -pubout -out " + (dir / "pub.pem")));
        EXPECT_TRUE(shell(kOpenssl + " ec -in " + (dir / "key.pem") + " -outform DER -out " + (dir / "key.der")));
        return read_bytes(dir / "key.der");
    }

    // Signs image.bin with key.pem; returns the DER signature.
    std::vector<uint8_t> openssl_sign(const std::string& image = "image.bin")
    {
        // ECDSA signing in openssl draws a random number for each signature, so repeated calls
        // over the same image give different r and s. Both retry loops in this class's tests
        // depend on that.
        EXPECT_TRUE(shell(kOpenssl + " dgst -sha256 -sign " + (dir / "key.pem") + " -out " + (dir / "sig.der") +
                          " " + (dir / image)));
        return read_bytes(dir / "sig.der");
    }

    // Signs `image` with key.pem until r and s both take 32 or 33 bytes, the
    // only encodings postgen accepts.
    std::vector<uint8_t> openssl_sign_full(const std::string& image = "image.bin")
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::vector<uint8_t> der = openssl_sign(image);
            // Truncated or empty output, as after a failed openssl command, counts as short here
            // and is tried again.
            if (!has_short_integer(der)) return der;
        }
        ADD_FAILURE() << "openssl kept making short signatures";
        return {};
    }

    static bool has_short_integer(const std::vector<uint8_t>& der)
    {
        // The layout is 30 len 02 rlen r 02 slen s, so rlen stands at index 3 and slen at 5 +
        // rlen: with rlen 0x20, at index 37. Each size test guards the read after it. Because a
        // 31-byte number with its top bit set gains a zero byte and counts as 32, only values
        // below 2^247 are short.
        return der.size() < 8 || der[3] < 0x20 || der.size() < size_t(6 + der[3]) || der[5 + der[3]] < 0x20;
    }

    // Checks with openssl that `public_key` (64 bytes) and `signature` (r||s)
    // verify against the image.
    bool openssl_verifies(const uint8_t* public_key, const uint8_t* signature)
    {
        // openssl takes neither the bare point nor r||s, so both are wrapped in DER first. This
        // check doesn't depend on postgen's own verification, whose "verify ok" the tests look for
        // separately.
        std::vector<uint8_t> spki = hex_to_bytes(kSpkiHeaderHex);
        spki.insert(spki.end(), public_key, public_key + 64);
        write_bytes(dir / "check_pub.der", spki);
        write_bytes(dir / "check_sig.der", der_signature(signature));
        return shell(kOpenssl + " dgst -sha256 -keyform DER -verify " + (dir / "check_pub.der") + " -signature " +
                     (dir / "check_sig.der") + " " + (dir / "image.bin"));
    }

    std::string sha256_hex_of(const std::vector<uint8_t>& bytes)
    {
        // Each call overwrites the same two scratch files.
        write_bytes(dir / "digest_input", bytes);
        EXPECT_TRUE(shell(kOpenssl + " dgst -sha256 -binary -out " + (dir / "digest_out") + " " +
                          (dir / "digest_input")));
        return bytes_to_hex(read_bytes(dir / "digest_out"));
    }

    ScratchDir dir;
};

// Runs the normal flow twice on one directory: the first run must make a key and store it, the
// second must take that key from the configuration. The shipped post.ini must therefore hold no
// usable key.
TEST_F(PostgenCliTest, NormalFlowGeneratesStoresAndReusesTheKey)
{
    const std::string original_config = read_file(dir / "post.ini");
    const RunResult first = run_normal();
    ASSERT_EQ(first.status, 0) << first.out;
    // The spelling is the one postgen prints; the test compares it letter by letter.
    EXPECT_NE(first.out.find("[WARINING] The existing private key is abnormal and will be regenerated.!!!"),
              std::string::npos);
    EXPECT_NE(first.out.find("\n>> private key\n"), std::string::npos);
    EXPECT_NE(first.out.find("verify ok.\n"), std::string::npos);
    EXPECT_NE(first.out.find("save as binary file(./public_key_hash.bin) successfully.\n"), std::string::npos);

    // The key went into the configuration, owner-only, with every other line kept.
    const std::string config = read_file(dir / "post.ini");
    // The newline belongs to the match, so erasing the match removes the whole line and the
    // remainder can be compared with the original text.
    const std::regex key_line("private_key = ([0-9a-f]{64})\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(config, match, key_line)) << config;
    const std::string key_hex = match[1];
    std::string without_key = config;
    without_key.erase(size_t(match.position(0)), size_t(match.length(0)));
    EXPECT_EQ(without_key, original_config);
    EXPECT_EQ(file_mode(dir / "post.ini"), 0600);
    EXPECT_EQ(first.out.find(key_hex), std::string::npos) << "the private key must not be printed";

    // The post file's key and signature verify with openssl; the hash file
    // holds the SHA-256 of that key.
    const std::vector<uint8_t> post = read_bytes(dir / "post.bin");
    ASSERT_EQ(post.size(), 4096u);
    EXPECT_EQ(bytes_to_hex(&post[0], 6), "5aa534120000");
    EXPECT_EQ(bytes_to_hex(&post[4088], 8), "00100050ffffffff");
    // In the post file the public key takes bytes 16 to 79 and the signature bytes 80 to 143.
    EXPECT_TRUE(openssl_verifies(&post[16], &post[80]));
    const std::vector<uint8_t> public_key(post.begin() + 16, post.begin() + 80);
    EXPECT_EQ(bytes_to_hex(read_bytes(dir / "public_key_hash.bin")), sha256_hex_of(public_key));
    EXPECT_NE(first.out.find("\n>> public key\n" + bytes_to_hex(public_key) + "\n"), std::string::npos);

    // The second run reuses the stored key and leaves the configuration alone.
    const RunResult second = run_normal();
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(second.out.find("WARINING"), std::string::npos);
    EXPECT_EQ(read_file(dir / "post.ini"), config);
    const std::vector<uint8_t> post2 = read_bytes(dir / "post.bin");
    // Key and configuration must be the same as after the first run, but the signature is only
    // verified: ECDSA can give different bytes for the same key and digest.
    EXPECT_EQ(bytes_to_hex(&post2[16], 64), bytes_to_hex(public_key));
    EXPECT_TRUE(openssl_verifies(&post2[16], &post2[80]));
}

// A key given as an option must produce the public key that openssl derived from it, and neither
// the text nor the mode of the configuration may change. The test then varies the key text:
// capitals are accepted, a non-hexadecimal letter is not.
TEST_F(PostgenCliTest, KeyFromTheCommandLineMatchesOpensslAndIsNotStored)
{
    // SEC1 DER of a P-256 key: the private scalar at offset 7, the point last.
    const std::vector<uint8_t> sec1 = make_openssl_key();
    // The least size that holds the 7 bytes before the scalar, the 32-byte scalar and the 65-byte
    // point, 104 in all; the slices below rely on it.
    ASSERT_GE(sec1.size(), 7u + 32u + 65u);
    const std::string private_hex = bytes_to_hex(&sec1[7], 32);
    // The point is a format byte followed by X and Y, so the last 64 bytes are X||Y as postgen
    // writes them.
    const std::string public_hex = bytes_to_hex(&sec1[sec1.size() - 64], 64);
    const std::string original_config = read_file(dir / "post.ini");
    const int original_mode = file_mode(dir / "post.ini");

    const RunResult result = run_normal({"--private-key=" + private_hex});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out.find("WARINING"), std::string::npos);
    EXPECT_EQ(read_file(dir / "post.ini"), original_config);
    EXPECT_EQ(file_mode(dir / "post.ini"), original_mode);
    const std::vector<uint8_t> post = read_bytes(dir / "post.bin");
    ASSERT_EQ(post.size(), 4096u);
    EXPECT_EQ(bytes_to_hex(&post[16], 64), public_hex);
    EXPECT_TRUE(openssl_verifies(&post[16], &post[80]));

    // Upper-case digits are the same key; a stray letter makes a new one that
    // replaces the stored text.
    std::string upper = private_hex;
    // The cast is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(run_normal({"-p", upper}).status, 0);
    EXPECT_EQ(bytes_to_hex(&read_bytes(dir / "post.bin")[16], 64), public_hex);
    std::string broken = private_hex;
    // Position 5 lies in the third digit pair, so a conversion by Value::toU8Array stops after 2
    // bytes instead of giving 32.
    broken[5] = 'g';
    const RunResult regenerated = run_normal({"-p", broken});
    ASSERT_EQ(regenerated.status, 0) << regenerated.out;
    EXPECT_NE(regenerated.out.find("WARINING"), std::string::npos);
    EXPECT_NE(read_file(dir / "post.ini").find("private_key = "), std::string::npos);
    EXPECT_NE(bytes_to_hex(&read_bytes(dir / "post.bin")[16], 64), public_hex);
}

// The private key stays with openssl: postgen gets only the public key in PEM and a finished DER
// signature as hexadecimal text, and must put both into the post file in raw form.
TEST_F(PostgenCliTest, ExternalSigningWithOpensslKeyAndSignature)
{
    const std::vector<uint8_t> sec1 = make_openssl_key();
    // A random signature could hold a short integer, which postgen refuses, so a full-length one
    // is made first.
    const std::vector<uint8_t> der = openssl_sign_full();
    const RunResult result = run({"--external-signing", "--input", "image.bin", "--config", "post.ini", "--output",
                                  "post.bin", "--pubkey", "pub.pem", "--signature", bytes_to_hex(der)});
    ASSERT_EQ(result.status, 0) << result.out;
    // An option without an argument is echoed with "(null)" as its parameter.
    EXPECT_NE(result.out.find("option<e> para<(null)>\n"), std::string::npos);
    const std::vector<uint8_t> raw = raw_signature(der);
    // One string covers the signature and both following lines, so their order is checked as well
    // as their text.
    EXPECT_NE(result.out.find("\n>> signature\n" + bytes_to_hex(raw) + "\n>> test verify\nverify ok.\n"),
              std::string::npos)
        << result.out;
    const std::vector<uint8_t> post = read_bytes(dir / "post.bin");
    ASSERT_EQ(post.size(), 4096u);
    // The same point reaches the test by two routes, through pub.pem and postgen, and from the end
    // of the SEC1 key.
    EXPECT_EQ(bytes_to_hex(&post[16], 64), bytes_to_hex(&sec1[sec1.size() - 64], 64));
    EXPECT_EQ(bytes_to_hex(&post[80], 64), bytes_to_hex(raw));
    EXPECT_EQ(bytes_to_hex(read_bytes(dir / "public_key_hash.bin")),
              sha256_hex_of(std::vector<uint8_t>(post.begin() + 16, post.begin() + 80)));
}

TEST_F(PostgenCliTest, ExternalSigningRefusesShortIntegers)
{
    make_openssl_key();
    // About one openssl signature in 128 has r or s below 2^248.
    std::vector<uint8_t> der;
    // Short integers are rare, so signing is repeated until one turns up; the limit only keeps a
    // broken openssl from looping for ever.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        der = openssl_sign();
        // The size test is needed because has_short_integer also reports truncated data, which
        // isn't the case wanted here.
        if (der.size() >= 8 && has_short_integer(der)) break;
        // Clearing the unsuitable signature lets the assertion below tell a used-up loop from a
        // find.
        der.clear();
    }
    ASSERT_FALSE(der.empty()) << "no short signature in 5000 attempts";
    // When both integers are short, the message about R is expected, as R comes first in the
    // encoding.
    const bool short_r = der[3] < 0x20;
    const RunResult result = run({"--external-signing", "--input", "image.bin", "--config", "post.ini", "--output",
                                  "post.bin", "--pubkey", "pub.pem", "--signature", bytes_to_hex(der)});
    EXPECT_EQ(result.status, 9);
    EXPECT_NE(result.out.find(short_r ? "[ERROR] length of R\n" : "[ERROR] length of S\n"), std::string::npos)
        << result.out;
    EXPECT_FALSE(file_exists(dir / "post.bin"));
}

// Builds one set of good and bad inputs and runs postgen once per table row, checking the status,
// a piece of the message and that no post file remains. The rows share a directory and run in
// table order, so files other than post.bin carry over from one to the next.
TEST_F(PostgenCliTest, EveryExitStatus)
{
    make_openssl_key();
    const std::string good_signature = bytes_to_hex(openssl_sign_full());
    write_file(dir / "other.bin", "another image");
    // Signed with the same key but over other bytes: well-formed, so it passes the parsing and
    // fails only in the verification.
    const std::string other_signature = bytes_to_hex(openssl_sign_full("other.bin"));
    // The PEM frame is right, but "AAAA" decodes to just 3 bytes, which makes the length test
    // fail.
    write_file(dir / "bad.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    // Has the section header but no entries, so there is no data to write.
    write_file(dir / "nolist.ini", "[Post_Data]\n");
    write_file(dir / "nowrite.bin", "");
    // Larger than 32 bits, without taking disk space.
    {
        const int fd = ::open((dir / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The size is 2^32 + 1, or 4294967297; cut to 32 bits it would look like a file of 1 byte.
        // ftruncate extends the file without writing data.
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 32 | 1), 0);
        ::close(fd);
    }
    using Args = std::vector<std::string>;
    // Output and signature are left out on purpose: each row adds what it needs, and the row
    // without an output tests just that gap.
    const Args ext{"--external-signing", "--input", "image.bin", "--config", "post.ini", "--pubkey", "pub.pem"};
    // `base` is a copy, so `ext` stays the same for the next row. Options added here follow the
    // earlier ones and replace them, which is how "bad pem" swaps the key file.
    auto with = [](Args base, const Args& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    struct Case {
        const char* name;
        Args args;
        int status;
        // Looked for anywhere in the output; the bare "[ERROR]" of some rows accepts whichever
        // error line is printed.
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no options", {}, 255, "[ERROR] parameter abnormality\n"},
        {"input in capitals", {"-i", "image.BIN", "-c", "post.ini", "-o", "post.bin"}, 255,
         "[ERROR] parameter of option(\"--input\") must end with \".bin\"\n"},
        {"config suffix", {"-i", "image.bin", "-c", "post.cfg", "-o", "post.bin"}, 255,
         "[ERROR] parameter of option(\"--config\") must end with \".ini\"\n"},
        {"output suffix", {"-i", "image.bin", "-c", "post.ini", "-o", "post.out"}, 255,
         "[ERROR] parameter of option(\"--output\") must end with \".bin\"\n"},
        {"external without key", {"--external-signing", "-i", "image.bin"}, 255, "[ERROR] parameter abnormality\n"},
        {"missing config", {"-i", "image.bin", "-c", "absent.ini", "-o", "post.bin"}, 1,
         "[ERROR] configure file(absent.ini) loss...\n"},
        {"missing image", {"-i", "absent.bin", "-c", "post.ini", "-o", "post.bin"}, 2,
         "[ERROR] read file(absent.bin) failed.\n"},
        {"image of more than 32 bits", {"-i", "huge.bin", "-c", "post.ini", "-o", "post.bin"}, 3,
         "[ERROR] calculate hash failed.\n"},
        {"key not on the curve", {"-i", "image.bin", "-c", "post.ini", "-o", "post.bin", "-p", std::string(64, '0')},
         4, "[ERROR] generate signature failed, error code: 4.\n"},
        {"hash file directory missing", {"-i", "image.bin", "-c", "post.ini", "-o", "nodir/post.bin"}, 5,
         "[ERROR] save as binary file(nodir/public_key_hash.bin) failed...\n"},
        {"signature of another image", with(ext, {"-o", "post.bin", "--signature", other_signature}), 6,
         "verify failed.\n"},
        {"empty data list", {"-i", "image.bin", "-c", "nolist.ini", "-o", "post.bin"}, 7,
         "[ERROR] save as binary file(post.bin) error.\n"},
        {"external without output", with(ext, {"--signature", good_signature}), 7,
         "[ERROR] open output file() error.\n"},
        {"bad pem", with(with(ext, {"--pubkey", "bad.pem"}), {"-o", "post.bin", "--signature", good_signature}), 8,
         "[ERROR] Pem file data length\n"},
        {"empty signature", with(ext, {"-o", "post.bin"}), 9, "[ERROR] signature data length\n"},
        {"overlong signature text", with(ext, {"-o", "post.bin", "--signature", good_signature + std::string(400, 'a')}),
         9, "[ERROR]"},
        {"signature not hexadecimal", with(ext, {"-o", "post.bin", "--signature", std::string(140, 'z')}), 9,
         "[ERROR]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a post file from an earlier row could be taken for one left by this run.
        std::remove((dir / "post.bin").c_str());
        const RunResult result = run(c.args);
        EXPECT_EQ(result.status, c.status) << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
        EXPECT_FALSE(file_exists(dir / "post.bin")) << "a failed run must leave no post file";
    }
    // The hash file stays when only the verification failed.
    EXPECT_TRUE(file_exists(dir / "public_key_hash.bin"));
}

TEST_F(PostgenCliTest, GeneratedKeyThatCannotBeStoredFailsTheRun)
{
    // Without the stored key nobody could sign for the public key again, so
    // the run must not end as a success with a post file.
    const std::string original_config = read_file(dir / "post.ini");
    // No file of the child may grow beyond 512 bytes, and the runner ignores the signal for this,
    // so writes fail with an error instead of ending the process. The limit also covers the
    // captured output, so the expected message must lie within its first 512 bytes.
    const RunResult result = run_postgen(
        {"--input", "image.bin", "--config", "post.ini", "--output", "post.bin"}, dir.path(), RunSettings{512, std::nullopt});
    EXPECT_EQ(result.status, 4) << result.out;
    EXPECT_NE(result.out.find("[ERROR] save private key into configure file(post.ini) failed.\n"), std::string::npos)
        << result.out;
    // The failed save must leave the old configuration complete, not cut off at the limit.
    EXPECT_EQ(read_file(dir / "post.ini"), original_config);
    EXPECT_FALSE(file_exists(dir / "post.bin"));
    // The key has to be stored before the hash file is written, or a hash of a lost key would
    // remain.
    EXPECT_FALSE(file_exists(dir / "public_key_hash.bin"));
}

// Where a generated key is stored: the configuration keeps its owner and
// group whoever runs postgen, is rewritten in place when its directory is
// not writable, and is made owner-only only by its owner.
TEST(PostgenKeyStoreTest, KeySaveKeepsOwnerGroupAndMode)
{
    const std::optional<TestUser> runner = unprivileged_user();  // none: we are unprivileged ourselves
    const uid_t self = ::geteuid();
    // chown takes plain numbers, so no account with this id has to exist.
    const TestUser other{54321, 54321};  // a user the runner is not
    enum class Runner { unprivileged, root };
    struct Case {
        const char* name;
        Runner who;
        bool config_of_other_user;  // else the runner's own
        mode_t config_mode;
        mode_t directory_mode;      // the directory is root's (ours)
        // Becomes 0600 only in the rows where the runner owns the file; in the others the mode
        // must stay as it was.
        mode_t expected_mode;
    };
    const std::vector<Case> cases = {
        {"own file in a writable directory", Runner::unprivileged, false, 0644, 0777, 0600},
        {"own file in a directory we cannot write", Runner::unprivileged, false, 0644, 0555, 0600},
        {"another user's file open to us", Runner::unprivileged, true, 0666, 0777, 0666},
        {"root storing into another user's file", Runner::root, true, 0644, 0755, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool needs_root = c.config_of_other_user || c.who == Runner::root;
        // No runner means that the test isn't root and can't give files away. The first two rows
        // still run then, with the test's own user as owner and runner.
        if (needs_root && !runner) {
            std::printf("skipped \"%s\": needs root to give files to another user\n", c.name);
            continue;
        }
        ScratchDir dir;
        // The other user must be able to pass through the scratch directory to reach the files in
        // it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string conf_dir = dir / "conf";
        const std::string out_dir = dir / "out";
        std::filesystem::create_directory(conf_dir);
        std::filesystem::create_directory(out_dir);
        const std::string config = conf_dir + "/post.ini";
        std::filesystem::copy_file(std::string(POSTGEN_EXAMPLES_DIR) + "/post.ini", config);
        std::filesystem::copy_file(std::string(POSTGEN_EXAMPLES_DIR) + "/firmware.bin", dir / "image.bin");
        ASSERT_EQ(::chmod((dir / "image.bin").c_str(), 0644), 0);
        ASSERT_EQ(::chmod(config.c_str(), c.config_mode), 0);
        // Set with chmod because the mode given by create_directory is reduced by the umask, and
        // the runner must be able to create files here.
        ASSERT_EQ(::chmod(out_dir.c_str(), 0777), 0);
        // An empty value leaves the child as the current user, which is root in the root row and
        // ourselves when the test is unprivileged.
        const std::optional<TestUser> run_as = c.who == Runner::root ? std::nullopt : runner;
        const std::optional<TestUser> owner = c.config_of_other_user ? std::optional<TestUser>(other) : run_as;
        give_to(config, owner);
        // Comes after the copy, which needs write permission in the directory when the test isn't
        // root. The mode goes back to 0755 right after the run, so that an unprivileged test can
        // remove the entries again.
        ASSERT_EQ(::chmod(conf_dir.c_str(), c.directory_mode), 0);
        const std::string original = read_file(config);

        const RunResult result = run_postgen(
            {"--input", "image.bin", "--config", "conf/post.ini", "--output", "out/post.bin"}, dir.path(),
            RunSettings{0, run_as});
        ::chmod(conf_dir.c_str(), 0755);
        EXPECT_EQ(result.status, 0) << result.out;
        const std::string stored = read_file(config);
        EXPECT_TRUE(std::regex_search(stored, std::regex("private_key = [0-9a-f]{64}\n"))) << stored;
        struct stat status;
        ASSERT_EQ(::stat(config.c_str(), &status), 0);
        // Without an owner the file was never given away and must still belong to the test's user.
        EXPECT_EQ(status.st_uid, owner ? owner->uid : self);
        EXPECT_EQ(status.st_gid, owner ? owner->gid : ::getegid());
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        EXPECT_EQ(status.st_mode & 07777, c.expected_mode);
        // The single entry is post.ini itself.
        EXPECT_EQ(directory_entries(conf_dir), 1u) << "a temporary file was left behind";
        EXPECT_EQ(read_bytes(dir / "out/post.bin").size(), 4096u);
    }
}

TEST_F(PostgenCliTest, OptionParsingAndOutputPaths)
{
    // -e is no short option: reported, then a normal-flow run. Unambiguous
    // long prefixes work and a later option replaces an earlier one.
    std::filesystem::create_directory(dir / "out");
    // absent.bin doesn't exist, so success shows that the second input replaced it. The word
    // "stray" is no option and must not disturb the run, and the backslash in the output path must
    // work as a directory separator.
    const RunResult result = run({"-e", "--inp=absent.bin", "--input", "image.bin", "--conf", "post.ini", "stray",
                                  "--output", "out\\post.bin"});
    ASSERT_EQ(result.status, 0) << result.out;
    // rfind with position 0 can match only at the very start, so the echoed options must be the
    // first output, in command-line order and with the backslash as typed.
    EXPECT_EQ(result.out.rfind("option<?> para<(null)>\noption<i> para<absent.bin>\noption<i> para<image.bin>\n"
                               "option<c> para<post.ini>\noption<o> para<out\\post.bin>\n",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.err.find("invalid option"), std::string::npos) << result.err;
    // The messages show the path actually used, with a forward slash; the hash file goes into the
    // directory of the output.
    EXPECT_NE(result.out.find("save as binary file(out/public_key_hash.bin) successfully.\n"), std::string::npos);
    EXPECT_NE(result.out.find("save as binary file(out/post.bin) successfully.\n"), std::string::npos);
    EXPECT_EQ(read_bytes(dir / "out/post.bin").size(), 4096u);
    EXPECT_EQ(read_bytes(dir / "out/public_key_hash.bin").size(), 32u);

    // A hash file name without ".bin" falls back to the default name.
    std::string config = read_file(dir / "post.ini");
    // If the example no longer has this line, find gives npos and replace throws, so the test
    // fails here instead of passing without its change.
    config.replace(config.find("public_key_hash_name = public_key_hash.bin"),
                   std::string("public_key_hash_name = public_key_hash.bin").size(), "public_key_hash_name = pk.hash");
    write_file(dir / "post.ini", config);
    const RunResult fallback = run_normal();
    ASSERT_EQ(fallback.status, 0) << fallback.out;
    EXPECT_NE(fallback.out.find("save as binary file(./public_key_hash.bin) successfully.\n"), std::string::npos);
    EXPECT_FALSE(file_exists(dir / "pk.hash"));
}

TEST(PostgenExampleTest, ReadmeUsageRunsOnACopyOfTheExamples)
{
    // The usage line of the top-level README, run from a copy of the tree's
    // example folder (only the output goes elsewhere than /tmp).
    ScratchDir dir;
    std::filesystem::create_directories(dir / "postgen/examples");
    std::filesystem::create_directories(dir / "out");
    for (const char* name : {"post.ini", "firmware.bin"}) {
        std::filesystem::copy_file(std::string(POSTGEN_EXAMPLES_DIR) + "/" + name, dir / "postgen/examples/" + name);
    }
    // The configuration and the output lie in different folders, and the hash file must appear
    // beside the output.
    const RunResult result = run_postgen({"--input", "postgen/examples/firmware.bin", "--config",
                                          "postgen/examples/post.ini", "--output", dir / "out/post.bin"},
                                         dir.path());
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(read_bytes(dir / "out/post.bin").size(), 4096u);
    EXPECT_EQ(read_bytes(dir / "out/public_key_hash.bin").size(), 32u);
}

}  // namespace
