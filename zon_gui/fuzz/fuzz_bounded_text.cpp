// Fuzz target: the bounded text copies (bounded_text.h) and the device
// identity texts made from a USB product string (device_list.h,
// device_menu_texts.h).
//
// The first bytes choose a capacity and the ids of a device; the rest is cut
// at NUL bytes into a text, a text to append and a product string as a USB
// device might report it. A copy must stay inside a buffer of exactly its
// capacity, always end in NUL, keep a prefix of its source (all of it when it
// fits, and at most three bytes fewer than the room otherwise) and never end
// inside a character of a UTF-8 text. The device menu's label and tooltip
// must give back the device's ids when read as the menu reads them, and
// every text made from a UTF-8 product must be UTF-8.
#include "bounded_text.h"
#include "device_list.h"
#include "device_menu_texts.h"
#include "fuzz_check.h"
#include "fuzz_pieces.h"
#include "text_parse.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool is_utf8(const std::string& text)
{
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// `kept` bytes of `src` were kept where `room` were free.
void check_cut(const std::string& src, const char* kept, size_t room)
{
    const std::string got = kept;
    FUZZ_CHECK(got.size() <= room);
    FUZZ_CHECK(src.compare(0, got.size(), got) == 0);
    if (src.size() <= room) {
        FUZZ_CHECK(got == src);
        return;
    }
    FUZZ_CHECK(got.size() + 3 >= room);
    FUZZ_CHECK(got.size() == utf8_cut_length(src.c_str(), src.size(), room));
    if (is_utf8(src)) FUZZ_CHECK(is_utf8(got));
}

void check_copies(const std::string& first, const std::string& second, size_t cap)
{
    std::unique_ptr<char[]> dst(new char[cap]);
    const size_t copied = bounded_copy(dst.get(), cap, first.c_str());
    FUZZ_CHECK(copied == std::strlen(dst.get()));
    check_cut(first, dst.get(), cap - 1);

    const std::string before = dst.get();
    const size_t total = bounded_append(dst.get(), cap, second.c_str());
    FUZZ_CHECK(total == std::strlen(dst.get()));
    FUZZ_CHECK(std::strncmp(dst.get(), before.c_str(), before.size()) == 0);
    check_cut(second, dst.get() + before.size(), cap - 1 - before.size());

    std::string whole = dst.get();
    utf8_drop_last_char(dst.get());
    const std::string dropped = dst.get();
    FUZZ_CHECK(dropped.size() < whole.size() || whole.empty());
    FUZZ_CHECK(whole.compare(0, dropped.size(), dropped) == 0);
    if (is_utf8(whole)) {
        FUZZ_CHECK(is_utf8(dropped));
        // Exactly one character went.
        FUZZ_CHECK(whole.empty() ||
                   g_utf8_strlen(dropped.c_str(), -1) + 1 == g_utf8_strlen(whole.c_str(), -1));
    }
}

void check_device_texts(const std::string& product, uint32_t vid, uint32_t pid, uint32_t bus,
                        uint32_t device, size_t cap)
{
    EvkLink node{};
    evk_node_fill_scanned(&node, bus, device, vid, pid, product.c_str());
    FUZZ_CHECK(std::strlen(node.product) < sizeof node.product);
    check_cut(product.empty() ? "null" : product, node.product, sizeof node.product - 1);

    char label[128];
    format_add_device_label(label, sizeof label, &node);
    uint32_t read_vid = 0, read_pid = 0, read_bus = 0, read_device = 0;
    FUZZ_CHECK(read_number(label, "vid", 16, &read_vid) && read_vid == vid);
    FUZZ_CHECK(read_number(label, "pid", 16, &read_pid) && read_pid == pid);
    char tooltip[96];
    format_add_device_tooltip(tooltip, sizeof tooltip, &node);
    FUZZ_CHECK(read_number(tooltip, "bus", 10, &read_bus) && read_bus == bus);
    FUZZ_CHECK(read_number(tooltip, "device", 10, &read_device) && read_device == device);
    format_dev_tooltip(tooltip, sizeof tooltip, &node);
    FUZZ_CHECK(read_number(tooltip, "bus", 10, &read_bus) && read_bus == bus);

    evk_set_label(&node, product.c_str());
    std::unique_ptr<char[]> title(new char[cap]);
    format_main_title(title.get(), cap, evk_shown_text(&node));
    FUZZ_CHECK(std::strlen(title.get()) < std::min<size_t>(cap, MAIN_TITLE_CAP));
    if (is_utf8(product)) {
        FUZZ_CHECK(is_utf8(label) && is_utf8(node.label) && is_utf8(title.get()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7 || size > 4096) return 0;
    const size_t cap = 1 + data[0] % 160;
    const uint32_t vid = data[1] | data[2] << 8;
    const uint32_t pid = data[3] | data[4] << 8;
    // Bus numbers and addresses as libusb reports them: one byte each.
    const uint32_t bus = data[5], device = data[6];
    std::string rest(reinterpret_cast<const char*>(data) + 7, size - 7);
    const std::string first = take_piece(rest);
    const std::string second = take_piece(rest);
    const std::string product = take_piece(rest);
    check_copies(first, second, cap);
    check_device_texts(product, vid, pid, bus, device, cap);
    return 0;
}
