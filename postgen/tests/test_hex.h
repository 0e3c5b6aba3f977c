// Hexadecimal text and bytes, both ways, for the tests' expected values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An odd last digit is dropped, and an empty string gives no bytes: "5aA5" gives 0x5a, 0xa5. A
// pair that starts with no hex digit makes std::stoul throw.
inline std::vector<uint8_t> hex_to_bytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string bytes_to_hex(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        // High half first, in lower case: 0x5A gives "5a".
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

inline std::string bytes_to_hex(const std::vector<uint8_t>& bytes) {
    return bytes_to_hex(bytes.data(), bytes.size());
}
