// Cutting a fuzz input into several texts: targets that drive a function of
// more than one text take them from one input, separated by NUL bytes.
#pragma once

#include <string>

// Takes the piece of `rest` before the first NUL byte (all of it when there
// is none) and leaves in `rest` what follows that byte.
inline std::string take_piece(std::string& rest)
{
    const size_t end = rest.find('\0');
    std::string piece = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return piece;
}
