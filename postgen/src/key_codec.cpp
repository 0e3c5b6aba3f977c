// PEM public key and hexadecimal DER signature converters.
//
// The DER text comes straight from the command line, so it is decoded into a
// fixed buffer only after its length has been checked, each character pair
// must hold a hexadecimal digit, and every index the two INTEGER lengths lead
// to is checked against the decoded size before it is read.
#include "key_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

namespace {

const char pem_begin_marker[] = "-----BEGIN PUBLIC KEY-----";
const char pem_end_marker[] = "-----END PUBLIC KEY-----";
constexpr size_t spki_size = 91;
constexpr size_t spki_point_offset = 27;

constexpr uint8_t der_sequence_tag = 0x30;
constexpr uint8_t der_integer_tag = 0x02;
constexpr uint32_t der_minimum_bytes = 8;

int base64_value(char c) {
    const size_t position = base64_chars.find(c);
    return position == std::string::npos ? -1 : int(position);
}

std::string read_text_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::string();
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads one character pair as strtol in base 16 reads it and keeps the low
// 8 bits; false when the pair does not begin with a hexadecimal digit (after
// optional blanks and sign).
bool hex_pair_to_byte(const char pair[2], uint8_t& byte) {
    const char text[3] = {pair[0], pair[1], '\0'};
    char* end = nullptr;
    const long value = strtol(text, &end, 16);
    if (end == text) return false;
    byte = uint8_t(static_cast<unsigned long>(value) & 0xFF);
    return true;
}

// Copies one 32-byte INTEGER value (length byte 0x20, or 0x21 with a leading
// byte that is skipped) whose length byte sits at `length_index`.
DerSignatureResult take_integer(const uint8_t* bytes, uint32_t count, uint32_t length_index,
                                DerSignatureResult bad_length, uint8_t out[32]) {
    const uint8_t length = bytes[length_index];
    if (length != 0x20 && length != 0x21) return bad_length;
    const uint32_t value_start = length_index + 1 + (length - 0x20);
    if (value_start + 32 > count) return DerSignatureResult::bad_format;
    memcpy(out, bytes + value_start, 32);
    return DerSignatureResult::ok;
}

}  // namespace

int32_t base64_decode(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    uint32_t group = 0;
    int group_size = 0;
    for (char c : text) {
        const int value = base64_value(c);
        if (c == '=' || value < 0) break;
        group = (group << 6) | uint32_t(value);
        if (++group_size == 4) {
            bytes.push_back(uint8_t(group >> 16));
            bytes.push_back(uint8_t(group >> 8));
            bytes.push_back(uint8_t(group));
            group = 0;
            group_size = 0;
        }
    }
    if (group_size == 2) {
        bytes.push_back(uint8_t(group >> 4));
    } else if (group_size == 3) {
        bytes.push_back(uint8_t(group >> 10));
        bytes.push_back(uint8_t(group >> 2));
    }
    return int32_t(bytes.size());
}

PemResult decode_pem_public_key(const std::string& pem_text, uint8_t key[64]) {
    std::string text;
    text.reserve(pem_text.size());
    for (char c : pem_text)
        if (c != '\n' && c != '\r') text.push_back(c);

    const size_t begin = text.find(pem_begin_marker);
    if (begin == std::string::npos) return PemResult::bad_format;
    const size_t body_start = begin + strlen(pem_begin_marker);
    const size_t end = text.find(pem_end_marker, body_start);
    if (end == std::string::npos) return PemResult::bad_format;

    std::vector<uint8_t> der;
    base64_decode(text.substr(body_start, end - body_start), der);
    if (der.size() != spki_size) return PemResult::bad_length;
    memcpy(key, der.data() + spki_point_offset, 64);
    return PemResult::ok;
}

bool get_pubkey_from_pem(std::string path, uint8_t key[64]) {
    switch (decode_pem_public_key(read_text_file(path), key)) {
    case PemResult::ok:
        return false;
    case PemResult::bad_format:
        printf("[ERROR] Pem file format\n");
        return true;
    case PemResult::bad_length:
        break;
    }
    printf("[ERROR] Pem file data length\n");
    return true;
}

DerSignatureResult decode_der_signature(const std::string& hex_text, uint8_t signature[64]) {
    const size_t count = hex_text.size() / 2;
    if (count < der_minimum_bytes) return DerSignatureResult::too_short;
    if (count > DER_SIGNATURE_MAX_BYTES) return DerSignatureResult::too_long;

    uint8_t bytes[DER_SIGNATURE_MAX_BYTES];
    for (size_t i = 0; i < count; ++i)
        if (!hex_pair_to_byte(hex_text.data() + 2 * i, bytes[i])) return DerSignatureResult::bad_hex;

    const uint32_t n = uint32_t(count);
    if (bytes[0] != der_sequence_tag || uint8_t(bytes[1] + 2) != n || bytes[2] != der_integer_tag)
        return DerSignatureResult::bad_format;

    DerSignatureResult result =
        take_integer(bytes, n, 3, DerSignatureResult::bad_r_length, signature);
    if (result != DerSignatureResult::ok) return result;

    const uint32_t s_tag_index = 4 + bytes[3];
    if (s_tag_index + 1 >= n || bytes[s_tag_index] != der_integer_tag)
        return DerSignatureResult::bad_format;
    return take_integer(bytes, n, s_tag_index + 1, DerSignatureResult::bad_s_length, signature + 32);
}

const char* der_signature_message(DerSignatureResult result) {
    switch (result) {
    case DerSignatureResult::ok: return "";
    case DerSignatureResult::too_short: return "[ERROR] signature data length";
    case DerSignatureResult::too_long: return "[ERROR] signature data too long";
    case DerSignatureResult::bad_hex: return "[ERROR] signature data format";
    case DerSignatureResult::bad_format: return "[ERROR] signature data format";
    case DerSignatureResult::bad_r_length: return "[ERROR] length of R";
    case DerSignatureResult::bad_s_length: return "[ERROR] length of S";
    }
    return "[ERROR] signature data format";
}

bool get_signature_from_ASN(std::string hex_text, uint8_t signature[64]) {
    const DerSignatureResult result = decode_der_signature(hex_text, signature);
    if (result == DerSignatureResult::ok) return false;
    printf("%s\n", der_signature_message(result));
    return true;
}
