// Fuzz target: the value conversions of the configuration.
//
// Any text converts without harm, and a byte string never writes past the
// capacity it is given (an exact-size buffer, so AddressSanitizer sees the
// first byte too far). Round trips that must hold: the decimal text of any
// 64-bit number, and "0x" with the hexadecimal text of any 32-bit number,
// convert back to the number; the hexadecimal pairs of any bytes convert back
// to those bytes; a split leaves no delimiter and no outer blank in a piece.
#include "fuzz_check.h"
#include "value.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

uint64_t number_from(const uint8_t* data, size_t size)
{
    uint64_t number = 0;
    std::memcpy(&number, data, size < sizeof number ? size : sizeof number);
    return number;
}

void check_conversions(const std::string& text, uint32_t capacity)
{
    const Value value(text);
    for (const uint8_t base : {uint8_t(10), uint8_t(16)}) {
        const int64_t number = value.toLongLong(base);
        FUZZ_CHECK(value.toInt(base) == int32_t(number));
        FUZZ_CHECK(value.toChar(base) == int8_t(number));
    }
    FUZZ_CHECK(value.toBool() == (text == "True" || text == "true"));

    std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity == 0 ? 1 : capacity]);
    const int32_t count = value.toU8Array(capacity == 0 ? bytes.get() + 1 : bytes.get(), capacity);
    FUZZ_CHECK(count >= 0 && uint32_t(count) <= capacity && size_t(count) * 2 <= text.size());

    for (const std::string& piece : value.toStringList(",")) {
        FUZZ_CHECK(piece.find(',') == std::string::npos);
        FUZZ_CHECK(piece.empty() || (!is_blank(piece.front()) && !is_blank(piece.back())));
    }
    const std::string trimmed = modify_string(text);
    FUZZ_CHECK(modify_string(trimmed) == trimmed);
}

void check_round_trips(const uint8_t* data, size_t size)
{
    const uint64_t number = number_from(data, size);
    FUZZ_CHECK(Value(std::to_string(int64_t(number))).toLongLong(10) == int64_t(number));
    const uint32_t low = uint32_t(number);
    FUZZ_CHECK(Value("0x" + u32ToHex(low, 8)).toLongLong(16) == int64_t(low));
    FUZZ_CHECK(Value(u32ToHex(low, 1)).toLongLong(16) == int64_t(low));

    std::string hex;
    for (size_t i = 0; i < size; ++i) hex += u32ToHex(data[i], 2);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size + 1]);
    FUZZ_CHECK(Value(hex).toU8Array(bytes.get(), uint32_t(size)) == int32_t(size));
    FUZZ_CHECK(size == 0 || std::memcmp(bytes.get(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;  // conversions are linear; longer texts find nothing new
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_conversions(text, size != 0 ? data[0] % 40 : 0);
    check_round_trips(data, size);
    return 0;
}
