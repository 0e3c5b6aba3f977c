// Fuzz target: the encodings of the external-signing flow.
//
// The input, as text, goes through the Base64 decoder, the PEM public key
// converter and the hexadecimal DER signature converter, none of which may
// read or write out of bounds. As bytes, it is the raw material of round
// trips that must hold: Base64 of any bytes decodes back to them; a PEM text
// around any 91-byte body gives that body's last 64 bytes as the key; a DER
// signature of any r and s, in 32 or 33-byte INTEGERs and either digit case,
// converts back to r||s.
#include "fuzz_check.h"
#include "key_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string base64_encode(const std::vector<uint8_t>& bytes)
{
    std::string text;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text += base64_chars[(group >> shift) & 63];
    }
    const size_t left = bytes.size() - i;
    if (left != 0) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        text += base64_chars[(group >> 18) & 63];
        text += base64_chars[(group >> 12) & 63];
        text += left == 2 ? base64_chars[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::string hex_of(const uint8_t* bytes, size_t size, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// `count` bytes made from the input, repeated as needed (zeros for none).
std::vector<uint8_t> material(const uint8_t* data, size_t size, size_t count)
{
    std::vector<uint8_t> bytes(count, 0);
    for (size_t i = 0; size != 0 && i < count; ++i) bytes[i] = data[i % size];
    return bytes;
}

void check_base64_round_trip(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> decoded{0xEE};  // must be cleared first
    FUZZ_CHECK(base64_decode(base64_encode(bytes), decoded) == int32_t(bytes.size()));
    FUZZ_CHECK(decoded == bytes);
}

void check_pem_round_trip(const std::vector<uint8_t>& body, bool crlf, const std::string& around)
{
    const std::string line_end = crlf ? "\r\n" : "\n";
    const std::string encoded = base64_encode(body);
    std::string pem = around + line_end + "-----BEGIN PUBLIC KEY-----" + line_end;
    for (size_t at = 0; at < encoded.size(); at += 64) pem += encoded.substr(at, 64) + line_end;
    pem += "-----END PUBLIC KEY-----" + line_end + around;
    uint8_t key[64];
    FUZZ_CHECK(decode_pem_public_key(pem, key) == PemResult::ok);
    FUZZ_CHECK(std::memcmp(key, body.data() + 27, 64) == 0);
}

void check_der_round_trip(const std::vector<uint8_t>& r_s, bool long_r, bool long_s, bool upper)
{
    std::vector<uint8_t> der{0x30, 0};
    for (const auto& [offset, padded] : {std::pair<size_t, bool>{0, long_r}, {32, long_s}}) {
        der.push_back(0x02);
        der.push_back(padded ? 0x21 : 0x20);
        if (padded) der.push_back(0x00);
        der.insert(der.end(), r_s.begin() + long(offset), r_s.begin() + long(offset) + 32);
    }
    der[1] = uint8_t(der.size() - 2);
    uint8_t signature[64];
    FUZZ_CHECK(decode_der_signature(hex_of(der.data(), der.size(), upper), signature) == DerSignatureResult::ok);
    FUZZ_CHECK(std::memcmp(signature, r_s.data(), 64) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> decoded;
    FUZZ_CHECK(base64_decode(text, decoded) == int32_t(decoded.size()));
    FUZZ_CHECK(decoded.size() <= text.size());
    uint8_t key[64];
    (void)decode_pem_public_key(text, key);
    uint8_t signature[64];
    FUZZ_CHECK(der_signature_message(decode_der_signature(text, signature)) != nullptr);

    const uint8_t flags = size != 0 ? data[0] : 0;
    check_base64_round_trip(std::vector<uint8_t>(data, data + size));
    check_pem_round_trip(material(data, size, 91), flags & 1, text.substr(0, 16).find('-') == std::string::npos
                                                                   ? text.substr(0, 16)
                                                                   : std::string());
    check_der_round_trip(material(data, size, 64), flags & 2, flags & 4, flags & 8);
    return 0;
}
