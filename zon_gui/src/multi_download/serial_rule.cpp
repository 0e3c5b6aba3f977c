// Serial number rules: checks, the value of each board, its bytes, the
// tool's words and the sequence key; see serial_rule.h.
#include "serial_rule.h"

#include <glib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "item_table_rules.h"

namespace {

// Turns a SerialRule and a board number into a value, its bytes in flash order and the words of a
// tool run. Nothing is kept between calls, so the caller counts the boards. The value from
// serial_value() goes to serial_write_words(), which gets the bytes from serial_bytes(). Those
// steps test the width and the value's range themselves and do not rely on serial_rule_problems()
// having run.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

bool width_valid(unsigned width) { return width >= 1 && width <= 8; }

// 24 bytes hold the 20 digits of the largest 64-bit value and the terminator.
std::string decimal(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

}  // namespace

// These words are also part of serial_sequence_key(), so changing one changes the keys of existing
// sequences.
const char *byte_order_name(ByteOrder order) {
  return order == ByteOrder::kBig ? "big" : "little";
}

bool byte_order_from_name(const char *name, ByteOrder *order) {
  if (name == nullptr) return false;
  if (strcmp(name, "little") == 0) {
    *order = ByteOrder::kLittle;
  } else if (strcmp(name, "big") == 0) {
    *order = ByteOrder::kBig;
  } else {
    return false;
  }
  return true;
}

uint64_t serial_max_value(unsigned width) {
  if (!width_valid(width)) return 0;
  // Width 8 is apart because shifting a 64-bit value by 64 is undefined; width 2 gives (1 << 16) -
  // 1 = 65535.
  return width == 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
}

std::vector<SerialProblem> serial_rule_problems(const SerialRule &rule) {
  std::vector<SerialProblem> problems;
  if (!width_valid(rule.width)) {
    problems.push_back({SerialField::kWidth,
                        "the width is " + decimal(rule.width) + " bytes; it must be 1 to 8"});
    return problems;  // the other checks all depend on the width
  }
  // Widened to 64 bits before the sum, which could wrap in 32. `end` is one past the last byte, so
  // 4 bytes at 0xfffffffc end at 2^32 and pass, while at 0xfffffffd they fail.
  const uint64_t end = uint64_t{rule.address} + rule.width;
  if (end > kAddressSpace) {
    problems.push_back({SerialField::kAddress,
                        "the serial number's " + decimal(rule.width) + " bytes at " +
                            format_start_address(rule.address) +
                            " run past the 32-bit flash address space"});
  }
  const uint64_t max = serial_max_value(rule.width);
  const std::string fits = " fit in " + decimal(rule.width) + " byte" +
                           (rule.width == 1 ? "" : "s") + " (at most " + decimal(max) + ")";
  if (rule.first > max) {
    problems.push_back({SerialField::kFirst,
                        "the first value " + decimal(rule.first) + " does not" + fits});
  }
  // The step is judged apart from the first value: width 1 with first 1 and step 255 passes,
  // though board 1 would need 256 and is refused by serial_value().
  if (rule.step == 0) {
    problems.push_back({SerialField::kStep, "the step is 0: every board would get the same "
                                            "serial number"});
  } else if (rule.step > max) {
    problems.push_back({SerialField::kStep, "the step " + decimal(rule.step) + " does not" + fits});
  }
  return problems;
}

bool serial_value(const SerialRule &rule, uint64_t board, uint64_t *value, std::string *error) {
  if (!width_valid(rule.width)) {
    *error = "the serial number's width " + decimal(rule.width) + " is not 1 to 8";
    return false;
  }
  uint64_t offset = 0, sum = 0;
  // The builtins return true on overflow; a plain product or sum would wrap to a small value that
  // an earlier board may already have.
  if (__builtin_mul_overflow(board, rule.step, &offset) ||
      __builtin_add_overflow(rule.first, offset, &sum)) {
    *error = "board " + decimal(board) + " of the serial sequence would be beyond 64 bits";
    return false;
  }
  // With width 1, first 250 and step 5, board 1 gets 255 and board 2 is refused at 260.
  if (sum > serial_max_value(rule.width)) {
    *error = "board " + decimal(board) + " would get the serial number " + decimal(sum) +
             ", which does not fit in " + decimal(rule.width) + " bytes: the sequence is used up";
    return false;
  }
  *value = sum;
  return true;
}

bool serial_bytes(const SerialRule &rule, uint64_t value, std::vector<uint8_t> *bytes) {
  bytes->clear();
  if (!width_valid(rule.width) || value > serial_max_value(rule.width)) return false;
  // The value 1000 (0x3e8) in 4 bytes becomes e8 03 00 00 in little order and 00 00 03 e8 in big
  // order.
  for (unsigned i = 0; i < rule.width; ++i) {
    // Byte i in memory holds byte `shift` of the value (0: least significant).
    unsigned shift = rule.order == ByteOrder::kLittle ? i : rule.width - 1 - i;
    bytes->push_back(static_cast<uint8_t>(value >> (8 * shift)));
  }
  return true;
}

char **serial_write_words(const char *tool, const char *chip, const SerialRule &rule,
                          uint64_t value, uint32_t bus, uint32_t device) {
  std::vector<uint8_t> bytes;
  if (!serial_bytes(rule, value, &bytes)) return nullptr;
  // A null tool or chip becomes an empty word, so the words after it keep their places.
  std::vector<std::string> words = {tool ? tool : "", chip ? chip : "", "wf",
                                    format_start_address(rule.address)};
  for (uint8_t byte : bytes) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", byte);
    words.push_back(pair);
  }
  // The size equals the byte count: a larger one would make the tool repeat
  // the bytes as a pattern past the value.
  words.insert(words.end(), {"-s", decimal(rule.width), "-b", decimal(bus), "-d",
                             decimal(device), "-p"});
  // The extra zeroed slot is the terminating NULL; the words are copied because the vector ends
  // with this function.
  char **out = g_new0(char *, words.size() + 1);
  for (size_t i = 0; i < words.size(); ++i) out[i] = g_strdup(words[i].c_str());
  return out;
}

std::string serial_sequence_key(const SerialRule &rule) {
  // Zero-padded to eight digits, so an address has one spelling; the ten characters and the
  // terminator fit in 16.
  char address[16];
  snprintf(address, sizeof address, "0x%08" PRIx32, rule.address);
  return std::string("serial-v1 address=") + address + " width=" + decimal(rule.width) +
         " order=" + byte_order_name(rule.order) + " first=" + decimal(rule.first) +
         " step=" + decimal(rule.step);
}
