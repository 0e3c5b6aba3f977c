// A small JSON reader for the Wycheproof test-vector files: objects, arrays,
// strings (escapes kept only as far as the tests need: \uXXXX becomes '?'),
// numbers, true/false/null. Malformed text gives a null value and a message.
#pragma once

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One node of the parsed tree. `kind` tells which field is filled: `items` for arrays, `members`
// for objects, `text` for the rest.
struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    std::string text;  // string contents, or the number / literal as written
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // An absent key, or a lookup in a node that isn't an object, gives a shared null node, so
    // chained lookups such as v["a"]["b"] need no checks between them. The static object keeps the
    // returned reference valid.
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue missing;
        auto found = members.find(key);
        return found == members.end() ? missing : found->second;
    }
};

// Recursive descent over one text: each parse function starts at its first character and leaves
// `at_` just behind what it consumed. Neither `at_` nor `error_` is reset, so a reader serves for
// one parse.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    // Parses the whole text; `error` is empty on success.
    JsonValue parse(std::string& error) {
        JsonValue value = parse_value();
        skip_blanks();
        // Text such as "1 2" is a complete value followed by more, which counts as an error.
        if (error_.empty() && at_ != text_.size()) fail("trailing text");
        error = error_;
        return error_.empty() ? value : JsonValue();
    }

private:
    // A reference, not a copy: the string given to the constructor must outlive the reader.
    const std::string& text_;
    size_t at_ = 0;
    std::string error_;

    void fail(const std::string& why) {
        // The first message is kept, because the callers further up the recursion fail as well
        // while they unwind.
        if (error_.empty()) error_ = why + " at offset " + std::to_string(at_);
        // Moving to the end makes the remaining loops and take() calls stop at once; it must
        // follow the message, which reports the old offset.
        at_ = text_.size();
    }
    void skip_blanks() {
        while (at_ < text_.size() && isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // Leading blanks are consumed even when the character doesn't match.
    bool take(char c) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    JsonValue parse_value() {
        skip_blanks();
        if (at_ >= text_.size()) {
            fail("unexpected end");
            return {};
        }
        const char c = text_[at_];
        if (c == '{') return parse_object();
        if (c == '[') return parse_array();
        if (c == '"') {
            JsonValue value;
            value.kind = JsonValue::Kind::string;
            value.text = parse_string();
            return value;
        }
        return parse_literal();
    }

    std::string parse_string() {
        std::string out;
        ++at_;  // opening quote
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\') {
                if (at_ >= text_.size()) break;
                const char escaped = text_[at_++];
                if (escaped == 'u') {
                    // The four digits are skipped unread. Near the end of the text this can carry
                    // `at_` past it, which is why the bounds tests use < and >= instead of
                    // equality.
                    at_ += 4;
                    c = '?';
                } else {
                    // Quote, slash and backslash stand for themselves after a backslash.
                    c = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                }
            }
            out.push_back(c);
        }
        if (at_ >= text_.size()) fail("unterminated string");
        ++at_;  // closing quote
        return out;
    }

    JsonValue parse_literal() {
        JsonValue value;
        const size_t start = at_;
        while (at_ < text_.size() && (isalnum(static_cast<unsigned char>(text_[at_])) ||
                                      text_[at_] == '-' || text_[at_] == '+' || text_[at_] == '.'))
            ++at_;
        // Numbers stay as text, so long ones lose no digits. A character outside the accepted set,
        // such as a stray '}', leaves this empty and ends in fail().
        value.text = text_.substr(start, at_ - start);
        if (value.text == "true" || value.text == "false")
            value.kind = JsonValue::Kind::boolean;
        else if (value.text == "null")
            value.kind = JsonValue::Kind::null;
        else if (!value.text.empty() && (isdigit(static_cast<unsigned char>(value.text[0])) || value.text[0] == '-'))
            value.kind = JsonValue::Kind::number;
        else
            fail("unexpected character");
        return value;
    }

    JsonValue parse_array() {
        JsonValue value;
        value.kind = JsonValue::Kind::array;
        ++at_;
        // The empty array is handled first because the loop demands an element after '[' and after
        // each comma; "[1,]" is therefore an error.
        if (take(']')) return value;
        do {
            value.items.push_back(parse_value());
        } while (error_.empty() && take(','));
        if (!take(']')) fail("expected ]");
        return value;
    }

    JsonValue parse_object() {
        JsonValue value;
        value.kind = JsonValue::Kind::object;
        ++at_;
        if (take('}')) return value;
        do {
            skip_blanks();
            if (at_ >= text_.size() || text_[at_] != '"') {
                fail("expected a key");
                break;
            }
            std::string key = parse_string();
            if (!take(':')) {
                fail("expected :");
                break;
            }
            // When a key occurs twice, the later value replaces the earlier one.
            value.members[key] = parse_value();
        } while (error_.empty() && take(','));
        if (!take('}')) fail("expected }");
        return value;
    }
};
