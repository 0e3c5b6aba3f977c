// The post data generator of postgen.
//
// Lays out the post file from the INI configuration: the elements named in
// Post_Data/data_list one after another from offset 0, each made of its
// value bytes (bytes from its Enumerate_List, or a byte string handed in by
// the caller such as the public key) and fill up to its extend size; 0xFF up
// to the offset table; the table of element start offsets in the last bytes.
// The file is a whole number of 4096-byte units. Every configuration error
// is found before the output file is touched, so a failed call leaves no
// output behind. Single-threaded use.
#pragma once

#include "config_obj.h"

#include <cstdint>
#include <string>
#include <vector>

// A byte string handed to the generator under the name by which the
// configuration refers to it, brackets included ("[public_key]"). The
// element does not own `data`; the caller keeps it alive for the call.
struct config_element_t {
    std::string name;
    const uint8_t* data;
    uint32_t size;
};

// Size of one unit of the post file.
constexpr uint32_t POST_UNIT_SIZE = 4096;

// Builds the post file at `output_path` from the loaded configuration
// `config` and the handed-in `elements`. Result: 0 written; 1 store not
// loaded; 2 data_list empty; 3 record_list longer than record_list_max_size
// or record_unit_byte_size above 4; 4 an element's value empty; 5 a token
// without Enumerate_List entry; 6 a token's byte list empty; 7 an element's
// byte count 0 or not its value_byte_size, or the element sizes exceed 32
// bits; 8 no room for the offset table; 9 the output cannot be opened;
// 10 the output could not be written completely (the partial file is
// removed). Each error prints its "[ERROR] ..." line on standard output.
int32_t generate_post_binary_file(ConfigObj* config, std::string output_path,
                                  std::vector<config_element_t> elements);
