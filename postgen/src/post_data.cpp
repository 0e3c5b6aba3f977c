// The post data generator of postgen (see post_data.h).
#include "post_data.h"

#include <cstdio>
#include <new>

namespace {

// The offset table settings of section Offset_Record.
struct offset_table_t {
    std::vector<std::string> names;  // elements whose start offsets are recorded
    uint32_t max_size;               // number of slots
    uint32_t unit_size;              // bytes per slot, 0..4
    bool big_endian;
};

// What the layout pass produced.
struct layout_t {
    std::vector<uint8_t> data;       // element bytes in data_list order
    std::vector<uint32_t> offsets;   // start offsets of the recorded elements
    uint64_t extend_sum = 0;         // room the elements claim
};

uint32_t read_u32(const ConfigObj& config, const std::string& section, const std::string& key,
                  uint8_t base)
{
    return static_cast<uint32_t>(config.readConfig(section, key).toLongLong(base));
}

void report_section_error(const std::string& element)
{
    std::printf("[ERROR] config file->section(%s) data error.\n", element.c_str());
}

void report_token_error(const std::string& element, const std::string& token)
{
    std::printf("[ERROR] config file->section(%s)->section(Enumerate_List)->key(%s) data error.\n",
                element.c_str(), token.c_str());
}

// Appends the bytes of one value token of `element` to `bytes`. Returns 0 or
// the generator's error code (already reported).
int32_t append_token(const ConfigObj& config, const std::string& element, const std::string& token,
                     const std::vector<config_element_t>& elements, std::vector<uint8_t>& bytes)
{
    const Value entry = config.readConfig("Enumerate_List", token, element);
    const std::string text = entry.toString();
    if (text.empty()) {
        report_token_error(element, token);
        return 5;
    }
    if (text.find('[') != std::string::npos && text.find(']') != std::string::npos) {
        // A reference that names no handed-in element adds nothing here; the
        // byte count check of the element catches it.
        for (const config_element_t& handed : elements) {
            if (handed.name == text) {
                if (handed.data != nullptr) bytes.insert(bytes.end(), handed.data, handed.data + handed.size);
                break;
            }
        }
        return 0;
    }
    const std::vector<std::string> items = entry.toStringList(",");
    if (items.empty()) {
        report_token_error(element, token);
        return 6;
    }
    for (const std::string& item : items) bytes.push_back(static_cast<uint8_t>(Value(item).toChar(16)));
    return 0;
}

// Lays out one element of data_list into `layout`. Returns 0 or an error code.
int32_t add_element(const ConfigObj& config, const std::string& element, const offset_table_t& table,
                    const std::vector<config_element_t>& elements, layout_t& layout)
{
    if (isElementOfArray(element, table.names)) layout.offsets.push_back(static_cast<uint32_t>(layout.data.size()));

    const uint32_t extend_size = read_u32(config, element, "extend_byte_size", 10);
    const uint32_t value_size = read_u32(config, element, "value_byte_size", 10);
    const uint8_t fill = static_cast<uint8_t>(config.readConfig(element, "fill_value").toLongLong(16));
    const Value value = config.readConfig(element, "value");
    if (value.toString().empty()) {
        std::printf("[ERROR] config file->section(%s)->key(value) data error.\n", element.c_str());
        return 4;
    }
    const std::vector<std::string> tokens = value.toStringList(",");
    if (tokens.empty()) {
        report_section_error(element);
        return 7;
    }
    std::vector<uint8_t> bytes;
    for (const std::string& token : tokens) {
        const int32_t code = append_token(config, element, token, elements, bytes);
        if (code != 0) return code;
    }
    // A running sum past 32 bits would wrap and shrink the block below the
    // data it must hold; such a layout is refused as a configuration error.
    if (bytes.empty() || bytes.size() != value_size || layout.extend_sum + extend_size > UINT32_MAX) {
        report_section_error(element);
        return 7;
    }
    layout.data.insert(layout.data.end(), bytes.begin(), bytes.end());
    if (extend_size > value_size) layout.data.insert(layout.data.end(), extend_size - value_size, fill);
    layout.extend_sum += extend_size;
    return 0;
}

// One slot of the offset table: the low `unit_size` bytes of `offset`, or
// 0xFF bytes for an empty slot.
void append_slot(std::vector<uint8_t>& out, const offset_table_t& table, bool used, uint32_t offset)
{
    for (uint32_t b = 0; b < table.unit_size; ++b) {
        const uint32_t shift = table.big_endian ? 8 * (table.unit_size - 1 - b) : 8 * b;
        out.push_back(used ? static_cast<uint8_t>(offset >> shift) : 0xFF);
    }
}

// Writes the data area (`area_size` bytes: data, then 0xFF) and the offset
// table to `file`. Returns false on a write error.
bool write_post_file(FILE* file, const layout_t& layout, uint64_t area_size, const offset_table_t& table)
{
    const uint64_t data_part = layout.data.size() < area_size ? layout.data.size() : area_size;
    if (data_part != 0 && std::fwrite(layout.data.data(), 1, data_part, file) != data_part) return false;
    std::vector<uint8_t> filler(POST_UNIT_SIZE, 0xFF);
    for (uint64_t left = area_size - data_part; left != 0;) {
        const size_t chunk = left < filler.size() ? static_cast<size_t>(left) : filler.size();
        if (std::fwrite(filler.data(), 1, chunk, file) != chunk) return false;
        left -= chunk;
    }
    std::vector<uint8_t> slots;
    for (uint32_t i = 0; i < table.max_size; ++i) {
        const bool used = i < table.names.size() && i < layout.offsets.size();
        append_slot(slots, table, used, used ? layout.offsets[i] : 0);
    }
    return slots.empty() || std::fwrite(slots.data(), 1, slots.size(), file) == slots.size();
}

int32_t build_and_write(ConfigObj* config, const std::string& output_path,
                        const std::vector<config_element_t>& elements)
{
    const std::vector<std::string> data_list = config->readConfig("Post_Data", "data_list").toStringList(",");
    if (data_list.empty()) {
        std::printf("[ERROR] Config file->Section(Post_Data)->Key(data_list) data error.\n");
        return 2;
    }
    offset_table_t table;
    table.names = config->readConfig("Offset_Record", "record_list").toStringList(",");
    table.max_size = read_u32(*config, "Offset_Record", "record_list_max_size", 10);
    table.unit_size = read_u32(*config, "Offset_Record", "record_unit_byte_size", 10);
    table.big_endian = config->readConfig("Offset_Record", "record_unit_big_endian").toBool();
    if (table.names.size() > table.max_size) {
        std::printf("[ERROR] config file->section(Offset_Record)->key(record_list_max_size) data error.\n");
        return 3;
    }
    if (table.unit_size > 4) {
        std::printf("[ERROR] config file->section(Offset_Record)->key(record_unit_byte_size) data error.\n");
        return 3;
    }

    layout_t layout;
    for (const std::string& element : data_list) {
        const int32_t code = add_element(*config, element, table, elements, layout);
        if (code != 0) return code;
    }

    const uint64_t block_size = (layout.extend_sum + POST_UNIT_SIZE - 1) / POST_UNIT_SIZE * POST_UNIT_SIZE;
    // 64-bit product: a slot count near 2^32 must not wrap into a small table.
    const uint64_t table_size = static_cast<uint64_t>(table.unit_size) * table.max_size;
    if (table_size > block_size - layout.extend_sum) {
        std::printf("[ERROR] no space for storing offset addresses.\n");
        return 8;
    }

    FILE* file = std::fopen(output_path.c_str(), "wb");
    if (file == nullptr) {
        std::printf("[ERROR] open output file(%s) error.\n", output_path.c_str());
        return 9;
    }
    const bool written = write_post_file(file, layout, block_size - table_size, table);
    const bool closed = std::fclose(file) == 0;
    if (!(written && closed)) {
        // A short post file would pass for a complete one.
        std::remove(output_path.c_str());
        std::printf("[ERROR] write output file(%s) error.\n", output_path.c_str());
        return 10;
    }
    return 0;
}

}  // namespace

int32_t generate_post_binary_file(ConfigObj* config, std::string output_path,
                                  std::vector<config_element_t> elements)
{
    if (config == nullptr || !config->loaded()) return 1;
    try {
        return build_and_write(config, output_path, elements);
    } catch (const std::bad_alloc&) {
        // Extend sizes near 4 GiB ask for more memory than there may be.
        std::printf("[ERROR] not enough memory for the post data.\n");
        return 7;
    }
}
