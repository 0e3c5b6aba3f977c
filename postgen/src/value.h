// Setting values and small text helpers of postgen.
//
// Every setting read from the INI file arrives as a Value: the trimmed text
// of the line with typed conversions (decimal or hexadecimal integers, the
// two spellings of true, comma lists, hexadecimal byte strings). Conversions
// never complain: malformed text gives 0, false, an empty list or a short
// byte count, and the caller judges the result. The free functions serve the
// INI reader (trimming, splitting) and the command-line flows (suffix tests,
// path handling, hexadecimal output, writing a byte buffer, wiping secrets).
// No state is shared; everything may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Value {
public:
    // Empty text.
    Value() = default;
    // Copy of `text`.
    explicit Value(std::string text);

    // Replaces the text.
    void setValue(std::string text);
    // A copy of the text.
    std::string toString() const;
    // The text itself, without a copy (valid while the Value lives unchanged).
    const std::string& text() const { return value; }
    // True only for exactly "True" or "true".
    bool toBool() const;
    // The text as an integer: base 16 (optional "0x"/"0X" prefix) or, for
    // every other base, decimal; an optional leading "-" negates. Any other
    // character anywhere makes the result 0; overflow wraps in 64 bits.
    int64_t toLongLong(uint8_t base = 10) const;
    // toLongLong narrowed to 32, 16 and 8 bits (the low bits remain).
    int32_t toInt(uint8_t base = 10) const;
    int16_t toShort(uint8_t base = 10) const;
    int8_t toChar(uint8_t base = 10) const;
    // The text split at `delimiter` (see split).
    std::vector<std::string> toStringList(const std::string& delimiter) const;
    // Converts pairs of hexadecimal digits into bytes at `destination`, at
    // most `capacity` of them. A text of odd length converts nothing. The
    // first pair that is not a byte ends the conversion. Returns the number
    // of bytes written; nothing beyond `capacity` is ever touched.
    int32_t toU8Array(uint8_t* destination, uint32_t capacity) const;

    // Overwrites the text with zeros before it is dropped; for values that
    // held a secret.
    void wipe();

private:
    std::string value;
};

// Splits `text` at `delimiter` (must not be empty). Empty pieces are skipped,
// every other piece is trimmed (a piece of blanks only stays as an empty
// text). The empty text gives an empty list.
std::vector<std::string> split(const std::string& text, const std::string& delimiter);
// As above, appending the pieces to `pieces`.
void split(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces);

// `text` without leading and trailing tabs, line feeds, carriage returns and
// spaces.
std::string modify_string(const std::string& text);

// True when `text` ends with `suffix`, compared byte for byte.
bool endwith(const std::string& text, const std::string& suffix);

// `value` in lower-case hexadecimal, zero-filled to at least `width` digits.
std::string u32ToHex(uint32_t value, int32_t width);

// Replaces every occurrence of `from` in `text` by `to` (in place) and
// returns a copy of the result. An empty `from` changes nothing.
std::string replace_string(std::string& text, const std::string& from, const std::string& to);

// The directory part of `path`: up to and including the last character that
// is one of `separators`, or "./" when there is none.
std::string getFilePath(const std::string& path, const std::string& separators);

// True when some element of `list` equals `text` exactly.
bool isElementOfArray(const std::string& text, const std::vector<std::string>& list);

// Writes `count` bytes at `data` to `path`, creating or truncating it.
// Returns true when every byte reached the file and it closed cleanly; on a
// write failure the partial file is removed and false returned.
bool save_as_binary(const std::string& path, const uint8_t* data, uint32_t count);

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps;
// used on every buffer that held a private key before it is released.
void wipe_secret(void* data, size_t size);
// Wipes the characters of `text` (its whole capacity) and empties it.
void wipe_secret(std::string& text);
