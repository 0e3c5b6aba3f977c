// Rules of the memory buttons: operations, command words, question texts
// and the erased range. No GTK.
#include "memory_ops_rules.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <glib.h>

#include "command_words.h"
#include "text_parse.h"

namespace {

struct OperationRow {
  const char *storation;
  const char *ops[4];  // by MemoryButton
};

const OperationRow kOperations[] = {
    {"flash", {"rf", "wf", "wf", "wf"}},  {"sram", {"rc", "wc", "wc", "wc"}},
    {"analog", {"ra", "wa", "wf", "wf"}}, {"efuse", {"re", "we", "wf", "we"}},
    {"otp", {"ro", "wo", "wf", "wo"}},
};

const char *const kMemoryByLetter[][2] = {
    {"f", "flash"}, {"c", "sram"}, {"a", "analog"}, {"e", "efuse"}, {"o", "otp"}};

// Ceilings that keep the range arithmetic far from int64 overflow whatever
// the text holds: 2^60 for an address, 10^15 for a size before "k" (numbers
// read past them stay at them; no field holds such a text).
constexpr uint64_t kAddressLimit = uint64_t(1) << 60;
constexpr int64_t kSizeLimit = 1000000000000000LL;

bool has_k(const std::string &num) { return num.find('k') != std::string::npos; }

// Decimal with an optional sign, stopping at the first non-digit; 0 when
// there is no digit.
int64_t read_decimal(const std::string &text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min(value * 10 + (text[at] - '0'), kSizeLimit);
  }
  return negative ? -value : value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal with an optional "0x", stopping at the first non-hex digit.
int64_t read_hex(const std::string &text) {
  size_t at = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
  uint64_t value = 0;
  for (int digit; at < text.size() && (digit = hex_digit(text[at])) >= 0; ++at) {
    value = std::min(value * 16 + uint64_t(digit), kAddressLimit);
  }
  return int64_t(value);
}

// "%#x" in 64 bits: 0 as "0", a negative end (only a negative size gives
// one) with its sign rather than as a huge two's complement.
std::string hex_with_prefix(int64_t value) {
  char text[32];
  uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  snprintf(text, sizeof text, "%s%#" PRIx64, value < 0 ? "-" : "", magnitude);
  return text;
}

// Words of `text` split at runs of blanks.
std::vector<std::string> blank_words(const std::string &text) {
  std::vector<std::string> out;
  char **words = split_blank_words(text.c_str());
  for (char **word = words; *word; ++word) out.push_back(*word);
  g_strfreev(words);
  return out;
}

}  // namespace

const char kWriteNoValueText[] = "no find writing value in InputLine.\n";
const char kDownloadNoFileText[] = " No downloaded files found\n";

const char *memory_operation(MemoryButton button, const std::string &storation) {
  for (const OperationRow &row : kOperations) {
    if (storation == row.storation) return row.ops[button];
  }
  return kOperations[0].ops[button];
}

const char *memory_of_operation(const char *operation) {
  if (operation != nullptr && strlen(operation) == 2) {
    for (const auto &pair : kMemoryByLetter) {
      if (operation[1] == pair[0][0]) return pair[1];
    }
  }
  return "flash";
}

void memory_request_fill_defaults(MemoryRequest &req) {
  if (req.num.empty()) req.num = "0";
  if (req.addr.empty()) req.addr = "0x0";
}

std::vector<std::string> memory_command_args(MemoryButton button, const MemoryRequest &req) {
  const char *op = memory_operation(button, req.storation);
  std::vector<std::string> args = {req.chip, op, req.addr};
  switch (button) {
    case MEM_READ:
      args.insert(args.end(), {"-s", req.num});
      return args;
    case MEM_WRITE:
      for (std::string &word : blank_words(req.input_line)) args.push_back(word);
      args.insert(args.end(), {"-s", req.num});
      break;
    case MEM_ERASE:
      args.insert(args.end(), {"-s", req.num, "-e"});
      break;
    case MEM_DOWNLOAD:
      args.insert(args.end(), {"-i", req.bin_path});
      break;
  }
  if (req.auto_unlock && strcmp(op, "wf") == 0) args.push_back("-f");
  return args;
}

bool read_needs_question(const std::string &num) {
  return has_k(num) || uint64_t(read_decimal(num)) > 1024;
}

std::string read_question(const std::string &num) {
  return "Read " + num + " bytes data?\nIt may take some time to wait.";
}

bool write_has_value(const std::string &input_line) { return !blank_words(input_line).empty(); }

std::string write_question(const MemoryRequest &req) {
  const char *memory = memory_of_operation(memory_operation(MEM_WRITE, req.storation));
  return std::string("write file start at ") + memory + " " + req.addr + "\n" +
         "value : " + req.input_line + "\n";
}

EraseRange erase_range(const std::string &addr, const std::string &num) {
  int64_t start = read_hex(addr);
  int64_t length = read_decimal(num) * (has_k(num) ? 1024 : 1);
  // C++ division truncates toward zero, as the range has always been
  // computed; only a negative size makes that differ from rounding up.
  return {start - start % 4096, (start + length + 4095) / 4096 * 4096};
}

std::string erase_question(const MemoryRequest &req) {
  const char *memory = memory_of_operation(memory_operation(MEM_ERASE, req.storation));
  EraseRange range = erase_range(req.addr, req.num);
  return std::string("earse ") + memory + "\n" + "start at " + req.addr + ", size " + req.num +
         " bytes.\n" + "Actually erased is " + hex_with_prefix(range.first) + " - " +
         hex_with_prefix(range.end) + ".\n" + "The number of bytes erased is aligned in 4KB.";
}

std::string download_question(const MemoryRequest &req, long long file_size) {
  size_t slash = req.bin_path.rfind('/');
  std::string name = slash == std::string::npos ? req.bin_path : req.bin_path.substr(slash + 1);
  const char *memory = memory_of_operation(memory_operation(MEM_DOWNLOAD, req.storation));
  return "download : " + display_file_name(name) + "\nsize : " + std::to_string(file_size / 1024) +
         " kb\nstart at " + memory + " " + req.addr + "\nfile : " + display_file_name(req.bin_path) +
         "\n";
}

std::string download_changed_file_text(const std::string &bin_path) {
  return "The download file changed after the question was asked:\n" +
         display_file_name(bin_path) +
         "\nNothing was written. Press Download again to burn it as it is now.\n";
}

std::string download_missing_file_text(const std::string &bin_path) {
  return "The download file cannot be read:\n" + display_file_name(bin_path) + "\n";
}
