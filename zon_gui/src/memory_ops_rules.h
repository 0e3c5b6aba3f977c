// The rules of the memory buttons (Read, Write, Erase, Download) without
// GTK: which tool operation each button sends for a memory kind, the words
// of each command before the device words, the texts of their questions and
// warnings, and the erased range. The handlers in memory_ops.cpp are glue
// around these, and tests call them directly. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum MemoryButton { MEM_READ, MEM_WRITE, MEM_ERASE, MEM_DOWNLOAD };

// The current selection a memory button works on (copied out of
// widget_params by the caller, so these rules need no window).
struct MemoryRequest {
  std::string chip;
  std::string storation;   // "flash", "sram", "otp", "efuse" or "analog"
  std::string addr;
  std::string num;
  std::string input_line;  // the value a Write sends
  std::string bin_path;    // the file a Download sends
  bool auto_unlock = false;
};

// The tool operation ("rf", "wc", ...) of `button` for the memory kind
// `storation`. Erase and Download fall back to flash ("wf") for the kinds
// that have no such operation of their own, as does any unknown kind.
const char *memory_operation(MemoryButton button, const std::string &storation);

// The memory an operation really works on ("wf" -> "flash", "wc" -> "sram",
// "wa" -> "analog", "we" -> "efuse", "wo" -> "otp"; the same for the reads).
// The questions name this one, not the chosen kind, so that they never claim
// a memory the command leaves alone.
const char *memory_of_operation(const char *operation);

// An empty size becomes "0" and an empty address "0x0", so that a command
// never loses its address or size slot to the next word.
void memory_request_fill_defaults(MemoryRequest &req);

// The arguments of the button's command after the tool's path and before
// the device words (the chip first):
//   Read      CHIP OP ADDR -s NUM
//   Write     CHIP OP ADDR VALUE-WORDS... -s NUM [-f]
//   Erase     CHIP OP ADDR -s NUM -e [-f]
//   Download  CHIP OP ADDR -i BIN_PATH [-f]
// "-f" only when the operation is "wf" and auto_unlock is set. The words of
// the input line are its text split at runs of blanks.
std::vector<std::string> memory_command_args(MemoryButton button, const MemoryRequest &req);

// Read asks first when the size holds "k" or, read as a decimal number
// (stopping at the first non-digit), exceeds 1024 taken as unsigned (so a
// negative size asks too).
bool read_needs_question(const std::string &num);

// "Read NUM bytes data?\nIt may take some time to wait."
std::string read_question(const std::string &num);

// True when the input line holds a word to write (a line of blanks holds
// none and would send a write without a value).
bool write_has_value(const std::string &input_line);

// "write file start at MEMORY ADDR\nvalue : INPUT_LINE\n"
std::string write_question(const MemoryRequest &req);

// The warning of a Write without a value.
extern const char kWriteNoValueText[];

// The sector range an erase really clears: from the 4 KiB boundary at or
// below ADDR (hexadecimal, "0x" optional) up to the boundary at or above
// ADDR + SIZE (decimal, KiB when it holds "k"). Computed in 64 bits, so
// addresses at and above 0x80000000 are right.
struct EraseRange {
  int64_t first;
  int64_t end;
};
EraseRange erase_range(const std::string &addr, const std::string &num);

// The four lines of the erase question, the range written as lower-case
// hexadecimal with "0x" (0 as 0).
std::string erase_question(const MemoryRequest &req);

// "download : NAME\nsize : KB kb\nstart at MEMORY ADDR\nfile : PATH\n",
// NAME being the part of bin_path after its last "/", KB the size in bytes
// / 1024 and PATH the whole path, so that two images of one name in
// different folders can be told apart. Both are shown by their display
// names (a file name that is not UTF-8 is never handed to a widget).
std::string download_question(const MemoryRequest &req, long long file_size);

// The warning of a Download without a file.
extern const char kDownloadNoFileText[];

// The warning of a Download whose file cannot be read any more.
std::string download_missing_file_text(const std::string &bin_path);

// The warning of a Download whose file changed (size, modification time or
// the file itself) while its question was up: nothing is written.
std::string download_changed_file_text(const std::string &bin_path);
