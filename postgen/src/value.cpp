// Setting values and small text helpers of postgen (see value.h).
#include "value.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <utility>

namespace {

// Digit value of `c` in `base` (16, or decimal for any other base), or -1.
int digit_value(char c, uint8_t base)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (base != 16) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Integer conversion shared by Value and the byte-string check; see
// Value::toLongLong.
int64_t parse_integer(const std::string& text, uint8_t base)
{
    // Grammar: an optional '-', then in base 16 an optional 0x or 0X, then digits up to the end.
    // The sign comes before the prefix, so "-0x10" in base 16 is -16, while "0x-10" meets '-' as a
    // digit and gives 0.
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && text[pos] == '-') {
        negative = true;
        ++pos;
    }
    if (base == 16 && pos + 1 < text.size() && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        pos += 2;
    }
    // Reached with nothing left to convert: "", "-" and, in base 16, "0x" all give 0.
    if (pos >= text.size()) return 0;
    const uint64_t radix = base == 16 ? 16 : 10;
    uint64_t result = 0;  // unsigned so that overflow wraps without UB
    for (; pos < text.size(); ++pos) {
        const int digit = digit_value(text[pos], base);
        // A bad character throws away the digits gathered so far, so "12z" is 0, not 12. A caller
        // can't tell this from a real 0; toU8Array gets round that by testing the pair with a
        // digit appended.
        if (digit < 0) return 0;
        result = result * radix + static_cast<uint64_t>(digit);
    }
    // Subtracting in unsigned arithmetic makes 5 into 2^64 - 5, which the cast reads as -5.
    if (negative) result = 0 - result;
    return static_cast<int64_t>(result);
}

}  // namespace

Value::Value(std::string text) : value(std::move(text)) {}

void Value::setValue(std::string text)
{
    value = std::move(text);
}

std::string Value::toString() const
{
    return value;
}

bool Value::toBool() const
{
    return value == "True" || value == "true";
}

int64_t Value::toLongLong(uint8_t base) const
{
    return parse_integer(value, base);
}

int32_t Value::toInt(uint8_t base) const
{
    // Only the low 32 bits remain: "FFFFFFFF" in base 16 is 4294967295 as int64_t and -1 here.
    return static_cast<int32_t>(toLongLong(base));
}

int16_t Value::toShort(uint8_t base) const
{
    return static_cast<int16_t>(toLongLong(base));
}

int8_t Value::toChar(uint8_t base) const
{
    return static_cast<int8_t>(toLongLong(base));
}

std::vector<std::string> Value::toStringList(const std::string& delimiter) const
{
    return split(value, delimiter);
}

int32_t Value::toU8Array(uint8_t* destination, uint32_t capacity) const
{
    if (value.size() % 2 != 0 || destination == nullptr) return 0;
    const size_t pairs = value.size() / 2;
    // The sizes are compared before the cast, so a pair count above 32 bits can't be cut to a
    // small number.
    const uint32_t count = pairs < capacity ? static_cast<uint32_t>(pairs) : capacity;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string pair = value.substr(2 * static_cast<size_t>(i), 2);
        // A pair is a byte when it still reads as a number with a digit
        // appended: this admits "-5" and "0x" but refuses any stray character.
        if (parse_integer(pair + "1", 16) == 0) return static_cast<int32_t>(i);
        // The pair "00" gets here because "001" reads as 1, while "0g" is refused because "0g1"
        // reads as 0. The pair "-5" is stored as 0xFB, the low byte of -5.
        destination[i] = static_cast<uint8_t>(parse_integer(pair, 16));
    }
    return static_cast<int32_t>(count);
}

void Value::wipe()
{
    wipe_secret(value);
}

void split(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces)
{
    // An empty delimiter would be found at `start` each time without moving it on, and the loop
    // would not end.
    if (text.empty() || delimiter.empty()) return;
    std::string terminated;
    // Reserving the full length first keeps the appends from reallocating, which would leave a
    // copy of the text on the heap that the wipe below doesn't reach.
    terminated.reserve(text.size() + delimiter.size());
    // With a delimiter added at the end, the last piece is closed like the others: "a,b" is
    // searched as "a,b,".
    terminated.append(text).append(delimiter);
    size_t start = 0;
    size_t found;
    while ((found = terminated.find(delimiter, start)) != std::string::npos) {
        // Adjacent delimiters give found == start and no piece; "a,,b" yields two pieces, but "a,
        // ,b" yields three, the middle one trimmed to empty.
        if (found > start) {
            // Trimmed by index, without temporaries: the text may be a line
            // holding a private key.
            size_t first = start;
            size_t last = found;
            while (first < last && is_blank(terminated[first])) ++first;
            while (last > first && is_blank(terminated[last - 1])) --last;
            pieces.emplace_back(terminated, first, last - first);
        }
        start = found + delimiter.size();
    }
    wipe_secret(terminated);
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    split(text, delimiter, pieces);
    return pieces;
}

std::string modify_string(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool endwith(const std::string& text, const std::string& suffix)
{
    // The size test must come first, since the subtraction would wrap for a suffix longer than the
    // text.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string u32ToHex(uint32_t value, int32_t width)
{
    static const char digits[] = "0123456789abcdef";
    std::string reversed;
    // Digits come out lowest first and at least once, so 0 gives "0". For 0x1a2 and width 4 the
    // buffer becomes "2a1", is filled to "2a10" and returned reversed as "01a2".
    do {
        reversed.push_back(digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int32_t>(reversed.size()) < width) reversed.push_back('0');
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string replace_string(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty()) return text;
    if (to.find(from) != std::string::npos) {
        // Searching again from the start would never end here; one pass
        // from left to right replaces every occurrence that was there.
        size_t pos = 0;
        while ((pos = text.find(from, pos)) != std::string::npos) {
            text.replace(pos, from.size(), to);
            // Skips the text just inserted: replacing "a" by "aa" in "aba" gives "aabaa".
            pos += to.size();
        }
        return text;
    }
    // Each search starts again at the front, so a match formed by a replacement is replaced too:
    // "//" to "/" turns "a///b" into "a//b" and then "a/b".
    size_t pos;
    while ((pos = text.find(from)) != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

std::string getFilePath(const std::string& path, const std::string& separators)
{
    // `separators` is a set of characters, not a string to match: with "/\\" either slash ends the
    // directory part.
    const size_t last = path.find_last_of(separators);
    if (last == std::string::npos) return "./";
    return path.substr(0, last + 1);
}

bool isElementOfArray(const std::string& text, const std::vector<std::string>& list)
{
    for (const std::string& element : list) {
        if (element == text) return true;
    }
    return false;
}

bool save_as_binary(const std::string& path, const uint8_t* data, uint32_t count)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // A count of 0 makes an empty file even when `data` is null; null with a non-zero count is a
    // failure.
    const bool written = count == 0 || (data != nullptr && std::fwrite(data, 1, count, file) == count);
    // Buffered bytes may reach the disk only at the close, so its result counts as much as that of
    // fwrite. The file is closed whether or not the write worked.
    const bool closed = std::fclose(file) == 0;
    if (!(written && closed)) {
        // A truncated digest file would look valid to whoever reads it next.
        std::remove(path.c_str());
        return false;
    }
    return true;
}

void wipe_secret(void* data, size_t size)
{
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void wipe_secret(std::string& text)
{
    // Growing to the capacity doesn't reallocate, so the same buffer is wiped, including
    // characters left behind the current end by a longer earlier text.
    text.resize(text.capacity());
    wipe_secret(text.data(), text.size());
    text.clear();
}
