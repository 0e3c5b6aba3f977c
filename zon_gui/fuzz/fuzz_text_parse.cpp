// Fuzz target: the window's text helpers (text_parse.h).
//
// The input is cut into a delimiter set, a key and a text. Word splitting
// must hand back at most PARSE_MAX_WORDS words, each a non-empty piece of the
// text free of delimiters; key:value picking must stay inside its buffers
// (the text is not NUL-terminated where the copy would let a read run on,
// and the value buffer has exactly the capacity given), always terminate the
// value, and find the key only when it is among the first 63 characters.
// Number reading must give a number exactly when the word after the first
// key is 1 to 15 digits of the base worth at most 2^32-1, and that number;
// the percentage rule must read a line exactly when it starts with "[", then
// blanks and at least one digit within the next three characters, worth at
// most 100.
#include "fuzz_check.h"
#include "fuzz_pieces.h"
#include "text_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check_words(const std::string& text, const std::string& delim)
{
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    char* words[PARSE_WORDS_CAP];
    const int count = parse_string_list(copy.get(), words, delim.c_str());
    FUZZ_CHECK(count == -1 || (count >= 1 && count <= PARSE_MAX_WORDS));
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(words[i] >= copy.get() && words[i] < copy.get() + text.size());
        const size_t length = std::strlen(words[i]);
        FUZZ_CHECK(length != 0 && std::strcspn(words[i], delim.c_str()) == length);
    }
    const bool has_word = text.find_first_not_of(delim) != std::string::npos;
    FUZZ_CHECK((count != -1) == has_word);
}

void check_key_value(const std::string& text, const std::string& key, size_t value_cap)
{
    std::unique_ptr<char[]> value(new char[value_cap]);
    const int found = parse_key_value(text.c_str(), key.c_str(), value.get(), value_cap);
    FUZZ_CHECK(found == 0 || found == -1);
    FUZZ_CHECK(std::strlen(value.get()) < value_cap);
    FUZZ_CHECK(std::strchr(value.get(), ' ') == nullptr);
    const std::string head = text.substr(0, KEY_VALUE_TEXT_CAP - 1);
    FUZZ_CHECK((found == 0) == (head.find(key) != std::string::npos));
}

// The number the word after the first `key` of `text` stands for, worked
// out digit by digit; -1 when read_number must refuse it.
long long expected_number(const std::string& text, const std::string& key, int base)
{
    if (key.empty()) return -1;
    const size_t at = text.find(key);
    if (at == std::string::npos || at + key.size() >= text.size()) return -1;
    const std::string rest = text.substr(at + key.size() + 1);  // past the separator
    const std::string word = rest.substr(0, rest.find(' '));
    if (word.empty() || word.size() > 15) return -1;
    long long number = 0;
    for (char c : word) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return -1;
        number = number * base + digit;  // 15 hex digits fit 60 bits
    }
    return number > 0xFFFFFFFFll ? -1 : number;
}

void check_read_number(const std::string& text, const std::string& key, int base)
{
    uint32_t out = 12345;
    const bool read = read_number(text.c_str(), key.c_str(), base, &out);
    const long long expected = expected_number(text, key, base);
    FUZZ_CHECK(read == (expected >= 0));
    FUZZ_CHECK(read ? out == static_cast<uint32_t>(expected) : out == 12345);
}

void check_percent(const std::string& text)
{
    const int value = percent_line_value(text.c_str());
    int expected = -1;
    if (!text.empty() && text[0] == '[') {
        const std::string window = text.substr(1, 3);
        size_t p = window.find_first_not_of(' ');
        int number = 0, digits = 0;
        for (; p < window.size() && window[p] >= '0' && window[p] <= '9'; ++p, ++digits)
            number = number * 10 + (window[p] - '0');
        if (digits > 0 && number <= 100) expected = number;
    }
    FUZZ_CHECK(value == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    const size_t value_cap = 1 + data[0] % 24;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string delim = take_piece(rest);
    const std::string key = take_piece(rest);
    const std::string text = take_piece(rest);
    check_words(text, delim);
    check_key_value(text, key, value_cap);
    (void)parse_key_value(nullptr, key.c_str(), nullptr, 0);
    check_read_number(text, key, data[0] & 0x80 ? 16 : 10);
    check_percent(text);
    return 0;
}
