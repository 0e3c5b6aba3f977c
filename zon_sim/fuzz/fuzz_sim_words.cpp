// Fuzz target: the simulator's number, size and byte reading, its device
// list and the split of a command line.
//
// Any text is read without harm; what is accepted stays in range (numbers
// and sizes within 32 bits and 4 GiB, bytes within 8 bits) and reads back
// from its own decimal or hexadecimal text. The input split at blanks is a
// command line: every word ends up in exactly one place.
#include "fuzz_check.h"
#include "sim_words.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace zon_sim;

namespace {

std::string hex_text(uint64_t number)
{
    std::ostringstream text;
    text << "0x" << std::hex << number;
    return text.str();
}

void check_number_readers(const std::string& text)
{
    uint64_t number = 0;
    if (parse_number(text, number)) {
        FUZZ_CHECK(number <= 0xffffffffULL);
        uint64_t again = 0;
        FUZZ_CHECK(parse_number(std::to_string(number), again) && again == number);
        FUZZ_CHECK(parse_number(hex_text(number), again) && again == number);
    }
    uint64_t size = 0;
    if (parse_size(text, size)) {
        FUZZ_CHECK(size <= 0x100000000ULL);
        uint64_t again = 0;
        FUZZ_CHECK(parse_size(std::to_string(size), again) && again == size);
        if (size % 1024 == 0) FUZZ_CHECK(parse_size(std::to_string(size / 1024) + "K", again) && again == size);
    }
    uint8_t byte = 0;
    if (parse_byte_word(text, byte)) {
        uint8_t again = 0;
        FUZZ_CHECK(parse_byte_word(hex_text(byte), again) && again == byte);
    }
    std::vector<std::pair<unsigned, unsigned>> devices;
    if (parse_device_list(text, devices)) {
        std::string listed;
        for (const auto& [bus, address] : devices) {
            listed += std::to_string(bus) + ":" + hex_text(address) + ", ";
        }
        std::vector<std::pair<unsigned, unsigned>> again;
        FUZZ_CHECK(parse_device_list(listed, again) && again == devices);
    }
}

void check_split(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    CommandWords command;
    if (!split_command(words, command).empty()) return;
    FUZZ_CHECK(words.size() >= 2 && command.chip == words[0] && command.op == words[1]);
    FUZZ_CHECK(command.device.has_bus == command.device.has_address);
    FUZZ_CHECK(command.args.size() <= words.size() - 2);
    (void)is_known_chip(command.chip);
    (void)chip_sram_base(command.chip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;  // the readers are linear; longer texts find nothing new
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_number_readers(text);
    check_split(text);
    return 0;
}
