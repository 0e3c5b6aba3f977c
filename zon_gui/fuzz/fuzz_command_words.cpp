// Fuzz target: the command-word builders (command_words.h).
//
// The first bytes choose the device's bus and address, the usb mode and the
// form; the rest is cut at NUL bytes into arguments (a chip, an address, a
// number, a file path: any text a button hands over), the last of which is
// also read as a typed input line. A command must hold exactly the non-empty
// arguments in their order, each one word whatever it holds, then the device
// words and nothing else; the input line must give the tool's path and the
// blank-separated words typed after "./zon ", none empty, none with a blank,
// and none that was not typed.
#include "command_words.h"
#include "fuzz_check.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> cut_at_nul(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\0', start);
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

void check_device_command(const std::vector<std::string>& args, const CommandDevice& dev,
                          bool usb, DeviceWordsForm form)
{
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    char** words = command_words_for_device(argv.data(), dev, usb, form);

    std::vector<std::string> expected;
    for (const std::string& arg : args)
        if (!arg.empty()) expected.push_back(arg);
    if (usb) expected.push_back("-u");
    expected.insert(expected.end(), {"-b", std::to_string(dev.bus), "-d", std::to_string(dev.device)});
    if (form == DEVICE_WORDS_MAIN) expected.push_back("-p");

    FUZZ_CHECK(command_word_count(words) == expected.size());
    for (size_t i = 0; i < expected.size(); ++i) FUZZ_CHECK(expected[i] == words[i]);
    g_strfreev(words);
}

void check_split(const std::string& text)
{
    char** words = split_blank_words(text.c_str());
    std::string joined;
    for (char** w = words; *w; ++w) {
        FUZZ_CHECK(**w != '\0' && std::strchr(*w, ' ') == nullptr);
        if (!joined.empty()) joined += ' ';
        joined += *w;
    }
    // Joining the words with one blank must give the text with its runs of
    // blanks made one and those at either end gone.
    std::string squeezed;
    for (char c : text) {
        if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
        squeezed += c;
    }
    if (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    FUZZ_CHECK(joined == squeezed);
    g_strfreev(words);
}

void check_input_line(const std::string& line, const std::string& tool)
{
    char** words = input_line_command(line.c_str(), tool.c_str());
    const bool is_command = line.compare(0, 6, "./zon ") == 0;
    FUZZ_CHECK((words != nullptr) == is_command);
    if (words == nullptr) return;
    FUZZ_CHECK(tool == words[0]);
    char** typed = split_blank_words(line.c_str() + 6);
    const size_t count = command_word_count(typed);
    FUZZ_CHECK(command_word_count(words) == count + 1);
    for (size_t i = 0; i < count; ++i) FUZZ_CHECK(std::strcmp(words[i + 1], typed[i]) == 0);
    g_strfreev(typed);
    g_strfreev(words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9 || size > 8192) return 0;
    CommandDevice dev;
    std::memcpy(&dev.bus, data, 4);
    std::memcpy(&dev.device, data + 4, 4);
    const bool usb = data[8] & 1;
    const DeviceWordsForm form = data[8] & 2 ? DEVICE_WORDS_BUS_ADDRESS : DEVICE_WORDS_MAIN;
    const std::vector<std::string> args =
        cut_at_nul(std::string(reinterpret_cast<const char*>(data) + 9, size - 9));
    check_device_command(args, dev, usb, form);
    check_split(args.back());
    check_input_line(args.back(), args.front());
    return 0;
}
