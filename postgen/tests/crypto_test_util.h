// Small helpers shared by the signing tests: hexadecimal text, the NIST
// response-file reader and the location of the public test vectors.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_hex.h"

#ifndef POSTGEN_TESTDATA_DIR
#error "POSTGEN_TESTDATA_DIR must name the directory of the public test vectors"
#endif

inline std::string testdata_path(const std::string& relative) {
    return std::string(POSTGEN_TESTDATA_DIR) + "/" + relative;
}

// Left-pads a big-endian number given in hex to `width` bytes (NIST files
// sometimes drop leading zero digits).
inline std::vector<uint8_t> hex_to_fixed(const std::string& hex, size_t width) {
    std::string padded = hex.size() < 2 * width ? std::string(2 * width - hex.size(), '0') + hex : hex;
    return hex_to_bytes(padded);
}

// One "key = value" line of a NIST response file, with the section
// ("[P-256,SHA-256]") it stands in.
struct RspField {
    std::string section;
    std::string key;
    std::string value;
};

// Reads the "key = value" lines of a NIST .rsp/.txt file in order, CRLF or
// LF; comments are dropped. An unreadable file gives no fields.
inline std::vector<RspField> read_rsp_fields(const std::string& path) {
    std::vector<RspField> fields;
    std::ifstream file(path);
    std::string line, section;
    while (std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        fields.push_back({section, line.substr(0, equals), line.substr(equals + 3)});
    }
    return fields;
}
