// Fuzz target: the variable viewer's output reader (var_lines.h) and its
// edit rules (var_edit.h).
//
// The first byte chooses how the output is cut into pieces; the rest, up to
// the first byte 0x01, is the tool's output, and after it three texts cut at
// NUL bytes: a length word, an old value and what the user typed. The reader
// must give the same rows however the output is cut, exactly one row per line
// with "0x" and four words from it on, each word as written (cut to 63 bytes,
// never inside a character of a UTF-8 word). An edit must be written only as
// eight lower-case digits that fit the variable, in a command whose byte
// words spell the value least significant first; every refusal must say why.
#include "fuzz_check.h"
#include "fuzz_pieces.h"
#include "var_viewer/var_edit.h"
#include "var_viewer/var_lines.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\0'; }

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (!is_blank(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// A field holds the word itself, or a prefix of at least 60 bytes when the
// word is longer than 63 (the cut drops at most a broken three-byte tail).
void check_field(const char* field, const std::string& word)
{
    const size_t len = std::strlen(field);
    if (word.size() < VAR_WORD_CAP) {
        FUZZ_CHECK(word == field);
        return;
    }
    FUZZ_CHECK(len <= VAR_WORD_CAP - 1 && len + 3 >= VAR_WORD_CAP - 1);
    FUZZ_CHECK(word.compare(0, len, field) == 0);
    if (g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr))
        FUZZ_CHECK(g_utf8_validate(field, -1, nullptr));
}

void check_rows(const std::string& output, const std::vector<VarRow>& rows)
{
    size_t next = 0;
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t at = line.find("0x");
        if (at == std::string::npos) continue;
        const std::vector<std::string> words = words_of(line.substr(at));
        if (words.size() < 4) continue;
        FUZZ_CHECK(next < rows.size());
        const VarRow& row = rows[next++];
        check_field(row.address, words[0]);
        check_field(row.length, words[1]);
        check_field(row.value, words[2]);
        check_field(row.name, words[3]);
    }
    FUZZ_CHECK(next == rows.size());
}

std::vector<VarRow> read_in_pieces(const std::string& output, uint8_t cut)
{
    VarLineReader reader;
    const size_t piece = 1 + cut % 17;
    for (size_t at = 0; at < output.size(); at += piece)
        var_lines_feed(&reader, output.data() + at, std::min(piece, output.size() - at));
    var_lines_finish(&reader);
    return reader.rows;
}

bool same_rows(const std::vector<VarRow>& a, const std::vector<VarRow>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
    return true;
}

// The eight digits a typed text stands for: blanks around it dropped, the
// blanks inside read as zeros, padded with zeros on the left, lower case.
std::string digits_of(const std::string& typed)
{
    const size_t first = typed.find_first_not_of(' ');
    const size_t last = typed.find_last_not_of(' ');
    std::string core = first == std::string::npos ? "" : typed.substr(first, last - first + 1);
    for (char& c : core) c = c == ' ' ? '0' : g_ascii_tolower(c);
    return std::string(VAR_VALUE_DIGITS - std::min<size_t>(core.size(), VAR_VALUE_DIGITS), '0') + core;
}

void check_edit(const std::string& length, const std::string& old_value, const std::string& typed,
                const std::string& address)
{
    const VarEditPlan plan = var_edit_plan(length.c_str(), old_value.c_str(), typed.c_str());
    const std::string refusal = var_edit_refusal(plan, "v", typed.c_str(), length.c_str());
    const bool accepted = plan.verdict == VAR_EDIT_WRITE || plan.verdict == VAR_EDIT_UNCHANGED;
    FUZZ_CHECK(refusal.empty() == accepted);
    FUZZ_CHECK(var_length_editable(length.c_str()) ==
               (plan.verdict != VAR_EDIT_TOO_BIG_VAR && plan.verdict != VAR_EDIT_BAD_LENGTH));

    const CommandDevice dev{3, 12};
    char** words = var_write_words("zon", "RM7", address.c_str(), plan, dev, false);
    FUZZ_CHECK((words != nullptr) == (plan.verdict == VAR_EDIT_WRITE));
    if (!accepted) return;

    const std::string value = plan.value;
    FUZZ_CHECK(value == digits_of(typed));
    FUZZ_CHECK(value.find_first_not_of("0123456789abcdef") == std::string::npos);
    FUZZ_CHECK(plan.length >= 1 && plan.length <= VAR_MAX_WRITE_BYTES);
    FUZZ_CHECK(value.compare(0, VAR_VALUE_DIGITS - 2 * plan.length,
                             std::string(VAR_VALUE_DIGITS - 2 * plan.length, '0')) == 0);
    FUZZ_CHECK((plan.verdict == VAR_EDIT_UNCHANGED) ==
               (g_ascii_strcasecmp(value.c_str(), old_value.c_str()) == 0));
    if (words == nullptr) return;
    // zon RM7 wc ADDRESS bytes... -s LENGTH -b 3 -d 12
    const size_t count = command_word_count(words);
    FUZZ_CHECK(count == 4 + plan.length + 6u);
    FUZZ_CHECK(address == words[3]);
    std::string spelled;
    for (int i = plan.length - 1; i >= 0; --i) {
        FUZZ_CHECK(std::strlen(words[4 + i]) == 2);
        spelled += words[4 + i];
    }
    FUZZ_CHECK(spelled == value.substr(VAR_VALUE_DIGITS - 2 * plan.length));
    FUZZ_CHECK(std::strcmp(words[4 + plan.length], "-s") == 0);
    FUZZ_CHECK(std::stoi(words[5 + plan.length]) == plan.length);
    g_strfreev(words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = input.find('\x01');
    const std::string output = input.substr(0, split);
    std::string rest = split == std::string::npos ? std::string() : input.substr(split + 1);

    VarLineReader whole;
    var_lines_feed(&whole, output.data(), output.size());
    var_lines_finish(&whole);
    check_rows(output, whole.rows);
    FUZZ_CHECK(same_rows(whole.rows, read_in_pieces(output, data[0])));

    const std::string length = take_piece(rest);
    const std::string old_value = take_piece(rest);
    const std::string typed = take_piece(rest);
    // The address of a write is a row's first word, never empty.
    const std::string address = whole.rows.empty() ? "0x20000000" : whole.rows[0].address;
    check_edit(length, old_value, typed, address);
    return 0;
}
