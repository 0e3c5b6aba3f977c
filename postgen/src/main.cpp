// postgen: prepares a firmware image for secure use.
//
// From a firmware image and an INI configuration it writes the post file
// (post_data.h), signed material included, and a 32-byte file with the
// SHA-256 of the public key beside it. Normal flow: the image digest is
// signed here with a P-256 key from the command line or the configuration,
// or with a new key that is then stored in the configuration (which keeps
// its owner and becomes owner-only when it is ours, since it now holds a
// secret; see config_obj.h). External-signing flow: the public key
// comes from a PEM file and the signature, made elsewhere, as hexadecimal
// DER text. Both flows verify the signature before anything of the post data
// is written. All text goes to standard output; the first failure ends the
// run with its own exit status (see exit_status_t).
//
// The image is hashed while a second thread reads it (image_reader.h), so a
// run costs little more than the hashing and memory stays small whatever the
// image size.
#include "config_obj.h"
#include "image_reader.h"
#include "key_codec.h"
#include "post_data.h"
#include "sha256.h"
#include "signature.h"
#include "value.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum exit_status_t : int {
    EXIT_DONE = 0,
    EXIT_CONFIG = 1,
    EXIT_READ = 2,
    EXIT_HASH = 3,
    EXIT_SIGN = 4,
    EXIT_KEY_HASH_FILE = 5,
    EXIT_VERIFY = 6,
    EXIT_POST_FILE = 7,
    EXIT_PEM = 8,
    EXIT_SIGNATURE_TEXT = 9,
    EXIT_PARAMETER = 255,
};

const char* const DEFAULT_HASH_FILE_NAME = "public_key_hash.bin";
constexpr uint32_t KEY_SIZE = 32;
constexpr uint32_t PUBLIC_KEY_SIZE = 64;
constexpr uint32_t SIGNATURE_SIZE = 64;

struct options_t {
    std::string input;
    std::string config;
    std::string output;
    std::string private_key;
    std::string pubkey;
    std::string signature;
    bool external = false;
};

const struct option long_option[] = {
    {"input", required_argument, nullptr, 'i'},
    {"config", required_argument, nullptr, 'c'},
    {"output", required_argument, nullptr, 'o'},
    {"private-key", required_argument, nullptr, 'p'},
    {"external-signing", no_argument, nullptr, 'e'},
    {"pubkey", required_argument, nullptr, 'k'},
    {"signature", required_argument, nullptr, 's'},
    {nullptr, 0, nullptr, 0},
};

// Parses the command line into `options`, echoing every option the parser
// returns. Unknown options and missing arguments are reported by the parser
// itself (standard error) and otherwise ignored. The private key argument is
// wiped from the argument vector once copied.
void parse_options(int argc, char** argv, options_t& options)
{
    int letter;
    while ((letter = getopt_long(argc, argv, "i:c:o:p:", long_option, nullptr)) != -1) {
        std::printf("option<%c> para<%s>\n", letter, optarg != nullptr ? optarg : "(null)");
        const char* argument = optarg != nullptr ? optarg : "";
        switch (letter) {
        case 'i': options.input = argument; break;
        case 'c': options.config = argument; break;
        case 'o': options.output = argument; break;
        case 'p':
            wipe_secret(options.private_key);
            options.private_key.assign(argument);
            wipe_secret(optarg, std::strlen(argument));
            break;
        case 'e': options.external = true; break;
        case 'k': options.pubkey = argument; break;
        case 's': options.signature = argument; break;
        default: break;
        }
    }
}

// Prints `size` bytes as lower-case hexadecimal pairs, then a line feed when
// `line_feed` is set.
void print_hex(const uint8_t* bytes, size_t size, bool line_feed = true)
{
    for (size_t i = 0; i < size; ++i) std::printf("%02x", bytes[i]);
    if (line_feed) std::printf("\n");
}

// Reads and hashes the whole image at `path` (steps "read the binary file"
// and "hash"). On success fills `digest` and `file_size` and returns 0;
// otherwise prints the error and returns its exit status.
int read_and_hash_image(const std::string& path, sha256_t& digest, uint32_t& file_size)
{
    std::printf("\n>> read the binary file\n");
    ImageFile image(path);
    if (!image.opened()) {
        std::printf("[ERROR] read file(%s) failed.\n", path.c_str());
        return EXIT_READ;
    }
    std::printf("read file(%s) sucessfully, file_size:%llu\n", path.c_str(),
                static_cast<unsigned long long>(image.size()));
    std::printf("\n>> hash(%s)\n", path.c_str());
    switch (image.hash(digest)) {
    case image_hash_result_t::ok:
        break;
    case image_hash_result_t::read_failed:
        std::printf("[ERROR] read file(%s) failed.\n", path.c_str());
        return EXIT_READ;
    case image_hash_result_t::too_large:
    case image_hash_result_t::no_memory:
        std::printf("[ERROR] calculate hash failed.\n");
        return EXIT_HASH;
    }
    file_size = static_cast<uint32_t>(image.size());
    print_hex(digest.hash, sizeof digest.hash);
    return EXIT_DONE;
}

// The name of the public key hash file from the configuration, or the
// default when it is missing or does not end in ".bin".
std::string hash_file_name(const ConfigObj& config)
{
    const std::string name = config.readConfig("Post_Data", "public_key_hash_name").toString();
    if (name.empty() || !endwith(name, ".bin")) return DEFAULT_HASH_FILE_NAME;
    return name;
}

// Prints the public key, hashes it and writes the digest beside the output
// (whose backslashes become slashes, in place). Returns 0 or an exit status.
int write_public_key_hash(const uint8_t* public_key, std::string& output_path, const std::string& name,
                          bool report_success)
{
    std::printf("\n>> public key\n");
    print_hex(public_key, PUBLIC_KEY_SIZE);
    std::printf("\n>> hash(public key)\n");
    sha256_t key_digest;
    if (sha256(public_key, PUBLIC_KEY_SIZE, key_digest) != 0) {
        std::printf("[ERROR] calculate hash failed.\n");
        return EXIT_HASH;
    }
    replace_string(output_path, "\\", "/");
    const std::string hash_path = getFilePath(output_path, "/") + name;
    print_hex(key_digest.hash, sizeof key_digest.hash);
    if (!save_as_binary(hash_path, key_digest.hash, sizeof key_digest.hash)) {
        std::printf("[ERROR] save as binary file(%s) failed...\n", hash_path.c_str());
        return EXIT_KEY_HASH_FILE;
    }
    if (report_success) std::printf("save as binary file(%s) successfully.\n", hash_path.c_str());
    return EXIT_DONE;
}

// Verifies the signature of the image digest and writes the post file.
// Returns 0 or an exit status.
int verify_and_write_post(ConfigObj& config, const std::string& output_path, const sha256_t& digest,
                          const uint8_t* public_key, const uint8_t* signature, uint32_t file_size)
{
    std::printf("\n>> test verify\n");
    if (verify_signature(digest.hash, sizeof digest.hash, signature, public_key) != 0) {
        std::printf("verify failed.\n");
        return EXIT_VERIFY;
    }
    std::printf("verify ok.\n");

    const uint8_t size_bytes[4] = {
        static_cast<uint8_t>(file_size), static_cast<uint8_t>(file_size >> 8),
        static_cast<uint8_t>(file_size >> 16), static_cast<uint8_t>(file_size >> 24),
    };
    const std::vector<config_element_t> elements = {
        {"[public_key]", public_key, PUBLIC_KEY_SIZE},
        {"[signature]", signature, SIGNATURE_SIZE},
        {"[file_size]", size_bytes, sizeof size_bytes},
    };
    std::printf("\n>> output post file\n");
    if (generate_post_binary_file(&config, output_path, elements) != 0) {
        std::printf("[ERROR] save as binary file(%s) error.\n", output_path.c_str());
        return EXIT_POST_FILE;
    }
    std::printf("save as binary file(%s) successfully.\n", output_path.c_str());
    return EXIT_DONE;
}

// Whether the path given with --`option` ends with `suffix` (case-sensitive);
// prints the option's message when it does not.
bool has_suffix(const std::string& path, const char* option, const char* suffix)
{
    if (endwith(path, suffix)) return true;
    std::printf("[ERROR] parameter of option(\"--%s\") must end with \"%s\"\n", option, suffix);
    return false;
}

// Opens the configuration; prints the loss message when it cannot be used.
bool open_config(ConfigObj& config, const std::string& path)
{
    if (config.loaded()) return true;
    std::printf("[ERROR] configure file(%s) loss...\n", path.c_str());
    return false;
}

// The buffers generate_signature hands out; released (the key wiped) on every
// way out of the normal flow.
struct signing_result_t {
    uint8_t* public_key = nullptr;
    uint32_t public_key_length = 0;
    uint8_t* signature = nullptr;
    uint32_t signature_length = 0;
    uint8_t* generated_key = nullptr;

    ~signing_result_t()
    {
        free_signature(public_key, signature);
        free_private_key(generated_key);
    }
};

// Takes the private key from `text` (64 hexadecimal digits) into `key`.
// False when the text is not such a key.
bool parse_private_key(const std::string& text, uint8_t key[KEY_SIZE])
{
    if (text.size() != 2 * KEY_SIZE) return false;
    Value value(text);
    const bool complete = value.toU8Array(key, KEY_SIZE) == static_cast<int32_t>(KEY_SIZE);
    value.wipe();
    return complete;
}

// Stores a generated key as "private_key" of Post_Data and saves the
// configuration. False when the file could not be replaced.
bool store_generated_key(ConfigObj& config, const uint8_t key[KEY_SIZE])
{
    std::string hex;
    hex.reserve(2 * KEY_SIZE);  // no reallocation leaves copies of the key behind
    for (uint32_t i = 0; i < KEY_SIZE; ++i) {
        std::string pair = u32ToHex(key[i], 2);
        hex += pair;
        wipe_secret(pair);
    }
    config.writeConfig("Post_Data", "private_key", hex, "");
    wipe_secret(hex);
    return config.save();
}

// A private key given on the command line or stored in the configuration;
// wiped when it goes.
struct given_key_t {
    uint8_t bytes[KEY_SIZE] = {};
    bool present = false;

    ~given_key_t() { wipe_secret(bytes, sizeof bytes); }
};

// Takes the private key from the option, else from the configuration. When
// neither holds a usable key, prints the warning (before the image is read,
// so that it shows even when reading fails) and leaves `key` absent: signing
// will generate one.
void take_private_key(const ConfigObj& config, const options_t& options, given_key_t& key)
{
    std::string key_text = options.private_key;
    if (key_text.empty()) {
        Value stored = config.readConfig("Post_Data", "private_key");
        key_text = stored.toString();
        stored.wipe();
    }
    key.present = parse_private_key(key_text, key.bytes);
    wipe_secret(key_text);
    if (!key.present) {
        wipe_secret(key.bytes, sizeof key.bytes);
        std::printf("\n[WARINING] The existing private key is abnormal and will be regenerated.!!!\n");
    }
}

// Signs the digest with the given key, or with a new one that is then stored
// in the configuration. Returns 0 or an exit status.
int sign_digest(ConfigObj& config, const options_t& options, const sha256_t& digest, given_key_t& given,
                signing_result_t& result)
{
    // generate_signature copies a given key and never writes through it.
    uint8_t* key = given.present ? given.bytes : nullptr;
    uint32_t key_length = given.present ? KEY_SIZE : 0;
    const int32_t code = generate_signature(digest.hash, sizeof digest.hash, result.public_key,
                                            result.public_key_length, result.signature,
                                            result.signature_length, key, key_length);
    if (code != 0) {
        std::printf("[ERROR] generate signature failed, error code: %d.\n", code);
        return EXIT_SIGN;
    }
    if (given.present) return EXIT_DONE;
    result.generated_key = key;
    std::printf("\n>> private key\n");
    // Without the stored key the public key in the post file could never
    // sign again; a run that cannot keep it fails instead of succeeding.
    if (!store_generated_key(config, result.generated_key)) {
        std::printf("[ERROR] save private key into configure file(%s) failed.\n", options.config.c_str());
        return EXIT_SIGN;
    }
    return EXIT_DONE;
}

int run_normal_flow(options_t& options)
{
    if (options.input.empty() || options.config.empty() || options.output.empty()) {
        std::printf("[ERROR] parameter abnormality\n");
        return EXIT_PARAMETER;
    }
    if (!has_suffix(options.input, "input", ".bin") || !has_suffix(options.config, "config", ".ini") ||
        !has_suffix(options.output, "output", ".bin"))
        return EXIT_PARAMETER;
    ConfigObj config(options.config);
    // Every save of this flow writes a private key; the store's text is wiped
    // when released and the file kept owner-only.
    config.setHoldsSecret(true);
    if (!open_config(config, options.config)) return EXIT_CONFIG;
    const std::string name = hash_file_name(config);
    given_key_t given_key;
    take_private_key(config, options, given_key);

    sha256_t digest;
    uint32_t file_size = 0;
    int status = read_and_hash_image(options.input, digest, file_size);
    if (status != EXIT_DONE) return status;

    signing_result_t signing;
    status = sign_digest(config, options, digest, given_key, signing);
    if (status != EXIT_DONE) return status;

    status = write_public_key_hash(signing.public_key, options.output, name, true);
    if (status != EXIT_DONE) return status;

    std::printf("\n>> signature\n");
    print_hex(signing.signature, SIGNATURE_SIZE);
    return verify_and_write_post(config, options.output, digest, signing.public_key, signing.signature,
                                 file_size);
}

int run_external_flow(options_t& options)
{
    if (options.input.empty() || options.pubkey.empty()) {
        std::printf("[ERROR] parameter abnormality\n");
        return EXIT_PARAMETER;
    }
    if (!has_suffix(options.input, "input", ".bin")) return EXIT_PARAMETER;
    ConfigObj config(options.config);
    if (!open_config(config, options.config)) return EXIT_CONFIG;
    const std::string name = hash_file_name(config);
    uint8_t public_key[PUBLIC_KEY_SIZE] = {};
    uint8_t signature[SIGNATURE_SIZE] = {};

    sha256_t digest;
    uint32_t file_size = 0;
    int status = read_and_hash_image(options.input, digest, file_size);
    if (status != EXIT_DONE) return status;

    if (get_pubkey_from_pem(options.pubkey, public_key)) return EXIT_PEM;
    status = write_public_key_hash(public_key, options.output, name, false);
    if (status != EXIT_DONE) return status;

    if (get_signature_from_ASN(options.signature, signature)) return EXIT_SIGNATURE_TEXT;
    std::printf("\n>> signature\n");
    print_hex(signature, SIGNATURE_SIZE, false);
    return verify_and_write_post(config, options.output, digest, public_key, signature, file_size);
}

}  // namespace

int main(int argc, char** argv)
{
    options_t options;
    parse_options(argc, argv, options);
    const int status = options.external ? run_external_flow(options) : run_normal_flow(options);
    wipe_secret(options.private_key);
    std::fflush(stdout);
    return status;
}
