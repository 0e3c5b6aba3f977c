// Fuzz target: the INI configuration reader and writer.
//
// Any text loads without harm, and saving never changes what the next load
// reads: the saved text loads to the same sections, comments, keys and
// values, and saves again to the same text. Storing a key the way postgen
// stores a generated one is then read back by the next load.
#include "config_obj.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A store that reads no file: the constructor's read fails on the empty name
// and readText fills it.
void load(ConfigObj& config, const std::string& text)
{
    config.readText(text);
    FUZZ_CHECK(config.loaded());
    FUZZ_CHECK(!config.sections().empty() && config.sections()[0].name.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConfigObj first("");
    load(first, text);
    const std::string saved = first.renderText();

    ConfigObj second("");
    load(second, saved);
    FUZZ_CHECK(second.sections() == first.sections());
    FUZZ_CHECK(second.renderText() == saved);

    // The generator's look-ups on whatever was read.
    (void)first.readConfig("Post_Data", "data_list").toStringList(",");
    (void)first.readConfig("Enumerate_List", "magic", "header").toStringList(",");

    const std::string key(64, 'a');
    second.writeConfig("Post_Data", "private_key", key);
    second.writeConfig("Enumerate_List", "magic", "5A, A5", "header");
    ConfigObj third("");
    load(third, second.renderText());
    FUZZ_CHECK(third.readConfig("Post_Data", "private_key").toString() == key);
    FUZZ_CHECK(third.readConfig("Enumerate_List", "magic", "header").toString() == "5A, A5");
    return 0;
}
