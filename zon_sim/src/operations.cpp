// The operations of the simulated tool. Each prints ordinary lines, "[ NN%]"
// lines for long work and "[ERROR] ..." lines, and returns an exit status.
#include "operations.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "listing.h"

namespace zon_sim {
namespace {

// Carries out one command that main has split and checked. run_operation sends the two-letter
// memory words to memory_operation and looks the others up in kOperations. The memory handlers
// check their arguments, get an offset from DeviceStore::locate, pass flash_writable if they
// change anything, and only then touch the bytes. Chip state such as the flash lock, the program
// counter and the running flag is kept as text in the device record, so it carries over to the
// next run. A false result from Progress::update ends the operation as failed, leaving what was
// stored so far.
constexpr uint64_t kSector = 4096;
constexpr uint64_t kDumpWidth = 16;
constexpr uint64_t kQuietReadLimit = 256;  // reads up to this size print no percentages
// The simulated core runs code in [kCodeStart, kCodeEnd) (the demo image's text).
constexpr uint64_t kCodeStart = 0x100;
constexpr uint64_t kCodeEnd = 0x400;
// Distance a running core is moved at each look or pause; being even, it keeps the counter even.
constexpr uint64_t kRunStride = 0x36;

std::string hex32(uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

// Prints the text and hands back the status, so a handler can end in one return. Malformed
// commands pass kUsage; failures at run time take the default.
int fail(const std::string& text, int status = kFailed) {
  print_error(text);
  return status;
}

// Options of a memory operation after its address.
struct MemoryArgs {
  uint64_t address = 0;
  // Tells -s 0 from no -s at all; write_values gives the zero a meaning of its own.
  bool has_size = false;
  uint64_t size = 0;
  std::string file;  // "-i"
  bool erase = false;
  // Only flash_writable is given this, so on the other memories -f is accepted and changes
  // nothing.
  bool force = false;
  std::vector<uint8_t> values;
};

// The address comes first; options and value bytes may follow in any order, and a repeated -s or
// -i replaces the earlier one. Which combinations make sense is left to the handlers.
std::string parse_memory_args(const std::vector<std::string>& args, MemoryArgs& out) {
  if (args.empty() || (args[0].size() > 1 && args[0][0] == '-')) return "missing address";
  if (!parse_number(args[0], out.address)) return "malformed address '" + args[0] + "'";
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    std::string value;
    if (word == "-s") {
      if (!take_option_value(args, i, value)) return "-s needs a size";
      if (!parse_size(value, out.size)) return "malformed size '" + value + "'";
      out.has_size = true;
    } else if (word == "-i") {
      if (!take_option_value(args, i, value)) return "-i needs a file";
      out.file = value;
    } else if (word == "-e") {
      out.erase = true;
    } else if (word == "-f") {
      out.force = true;
    } else {
      uint8_t byte = 0;
      if (!parse_byte_word(word, byte)) return "malformed value byte '" + word + "'";
      out.values.push_back(byte);
    }
  }
  return "";
}

// Refuses flash changes while the flash is locked; "-f" unlocks first.
bool flash_writable(RunContext& ctx, MemKind kind, bool force) {
  // Other memories have no lock. The unlocked state is saved in the record, so -f also opens the
  // flash for later runs until rst locks it.
  if (kind != MemKind::flash || ctx.store.get("flash_unlocked", "0") == "1") return true;
  if (!force) {
    print_error("flash locked, unlock it first (ulf, or -f with the command)");
    return false;
  }
  const std::string error = ctx.store.set("flash_unlocked", "1");
  if (!error.empty()) {
    print_error(error);
    return false;
  }
  print_line("flash unlocked");
  return true;
}

void print_dump_line(uint64_t address, const uint8_t* bytes, size_t count) {
  std::string line = hex32(address) + ":";
  char pair[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, " %02x", bytes[i]);
    line += pair;
  }
  print_line(line);
}

int read_memory(RunContext& ctx, MemKind kind, const MemoryArgs& args) {
  const MemLayout& layout = mem_layout(kind);
  if (!args.has_size) return fail("read needs -s SIZE", kUsage);
  if (!args.values.empty() || !args.file.empty() || args.erase) {
    return fail("read takes only ADDR -s SIZE", kUsage);
  }
  uint64_t offset = 0;
  std::string error = ctx.store.locate(kind, ctx.command.chip, args.address, args.size, offset);
  if (!error.empty()) return fail(error);
  print_line("read " + std::string(layout.name) + " " + hex32(args.address) + ", " +
             std::to_string(args.size) + " bytes");
  const bool with_progress = args.size > kQuietReadLimit;
  Progress progress(ctx.knobs);
  if (with_progress && !progress.update(0, args.size)) return kFailed;
  // A multiple of the dump width, so only the last line of the whole read can be short: 20 bytes
  // print as 16 and 4.
  constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> chunk;
  uint64_t done = 0;
  while (done < args.size) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kChunk, args.size - done));
    chunk.resize(piece);
    // In SRAM this sum may pass the memory's end; the store wraps it.
    error = ctx.store.read(kind, offset + done, chunk.data(), piece);
    if (!error.empty()) return fail(error);
    for (size_t at = 0; at < piece; at += kDumpWidth) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(kDumpWidth, piece - at));
      // Shows the address as the user gave it, not the offset in the file.
      print_dump_line(args.address + done + at, &chunk[at], count);
      if (with_progress && !progress.update(done + at + count, args.size)) return kFailed;
    }
    done += piece;
  }
  return kOk;
}

int write_values(RunContext& ctx, MemKind kind, const MemoryArgs& args) {
  const MemLayout& layout = mem_layout(kind);
  if (args.values.empty()) return fail("write needs value bytes", kUsage);
  if (!args.has_size) return fail("write needs -s SIZE", kUsage);
  // -s 0 writes the bytes as given; a larger size repeats them as a pattern.
  const uint64_t size = args.size == 0 ? args.values.size() : args.size;
  if (args.values.size() > size) {
    return fail(std::to_string(args.values.size()) + " value bytes do not fit in -s " +
                    std::to_string(size), kUsage);
  }
  uint64_t offset = 0;
  std::string error = ctx.store.locate(kind, ctx.command.chip, args.address, size, offset);
  if (!error.empty()) return fail(error);
  if (!flash_writable(ctx, kind, args.force)) return kFailed;
  // locate has already limited the size to that of the memory, so this allocation is at most 4
  // MiB.
  std::vector<uint8_t> data(static_cast<size_t>(size));
  // Bytes 1 2 3 with -s 8 give 1 2 3 1 2 3 1 2.
  for (size_t i = 0; i < data.size(); ++i) data[i] = args.values[i % args.values.size()];
  error = ctx.store.write(kind, offset, data.data(), data.size());
  if (!error.empty()) return fail(error);
  print_line("wrote " + std::to_string(size) + " bytes to " + layout.name + " at " +
             hex32(args.address));
  return kOk;
}

int erase_sectors(RunContext& ctx, MemKind kind, const MemoryArgs& args) {
  const MemLayout& layout = mem_layout(kind);
  if (kind != MemKind::flash && kind != MemKind::sram) {
    return fail(std::string("erase works on flash and sram, not ") + layout.name, kUsage);
  }
  if (!args.has_size) return fail("erase needs -s SIZE", kUsage);
  if (!args.values.empty() || !args.file.empty()) return fail("erase takes no values", kUsage);
  // Whole sectors are erased, so the range widens at both ends: 0x1800 with size 0x1000 becomes
  // 0x1000 to 0x3000. Size 0 at 0x1800 still covers one sector, at 0x1000 none.
  const uint64_t first = args.address - args.address % kSector;
  const uint64_t end = (args.address + args.size + kSector - 1) / kSector * kSector;
  uint64_t offset = 0;
  std::string error = ctx.store.locate(kind, ctx.command.chip, first, end - first, offset);
  if (!error.empty()) return fail(error);
  if (!flash_writable(ctx, kind, args.force)) return kFailed;
  print_line("erase " + std::string(layout.name) + " " + hex32(first) + " - " + hex32(end));
  Progress progress(ctx.knobs);
  const uint64_t total = end - first;
  if (!progress.update(0, total)) return kFailed;
  for (uint64_t done = 0; done < total; done += kSector) {
    error = ctx.store.fill_erased(kind, offset + done, kSector);
    if (!error.empty()) return fail(error);
    if (!progress.update(done + kSector, total)) return kFailed;
  }
  print_line("erased " + std::to_string(total) + " bytes");
  return kOk;
}

std::string read_binary_file(const std::string& path, std::vector<uint8_t>& out) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "cannot open " + path + ": no such file";
  // Tested before the open below, since opening a FIFO for reading would block until a writer
  // appears.
  if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read " + path;
  return "";
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the file and checks its range before flash_writable, so a missing or oversized file does
// not leave the flash unlocked through -f. An empty file passes and stores nothing.
int download_file(RunContext& ctx, MemKind kind, const MemoryArgs& args) {
  const MemLayout& layout = mem_layout(kind);
  if (kind == MemKind::analog) return fail("download works on flash, sram, efuse and otp", kUsage);
  if (!args.values.empty() || args.erase) return fail("download takes ADDR -i FILE", kUsage);
  std::vector<uint8_t> image;
  std::string error = read_binary_file(args.file, image);
  if (!error.empty()) return fail(error);
  uint64_t offset = 0;
  error = ctx.store.locate(kind, ctx.command.chip, args.address, image.size(), offset);
  if (!error.empty()) return fail(error);
  if (!flash_writable(ctx, kind, args.force)) return kFailed;
  print_line("download " + base_name(args.file) + " (" + std::to_string(image.size()) +
             " bytes) to " + layout.name + " at " + hex32(args.address));
  Progress progress(ctx.knobs);
  if (!progress.update(0, image.size())) return kFailed;
  // Twenty pieces, so each piece moves the bar by one 5 % step.
  const size_t piece = image.size() / 20 + 1;
  // The 1 added to the piece size keeps it above zero, or small images would loop forever. 4096
  // bytes make pieces of 205: nineteen full ones and a last one of 201.
  for (size_t done = 0; done < image.size(); done += piece) {
    const size_t count = std::min(piece, image.size() - done);
    error = ctx.store.write(kind, offset + done, image.data() + done, count);
    if (!error.empty()) return fail(error);
    if (!progress.update(done + count, image.size())) return kFailed;
  }
  print_line("download ok");
  return kOk;
}

int memory_operation(RunContext& ctx, MemKind kind) {
  MemoryArgs args;
  const std::string error = parse_memory_args(ctx.command.args, args);
  if (!error.empty()) return fail(error, kUsage);
  // The order settles mixed words: a read with -i or -e is refused in read_memory, and -i together
  // with -e in download_file.
  if (ctx.command.op[0] == 'r') return read_memory(ctx, kind, args);
  if (!args.file.empty()) return download_file(ctx, kind, args);
  if (args.erase) return erase_sectors(ctx, kind, args);
  return write_values(ctx, kind, args);
}

bool is_memory_operation(const std::string& op) {
  MemKind kind;
  // The first letter must be tested here: ac and pc end in c and would otherwise be taken for sram
  // operations.
  return op.size() == 2 && (op[0] == 'r' || op[0] == 'w') && mem_kind_from_op(op, kind);
}

// ---- chip control ----

uint64_t current_pc(const RunContext& ctx) {
  // An unset, unreadable or out-of-range record falls back to kCodeStart. advance_pc relies on
  // this, since it subtracts kCodeStart from an unsigned value.
  uint64_t pc = kCodeStart;
  if (!parse_number(ctx.store.get("pc", ""), pc) || pc < kCodeStart || pc >= kCodeEnd) {
    pc = kCodeStart;
  }
  return pc;
}

uint64_t advance_pc(uint64_t pc, uint64_t by) {
  // Wraps inside the code range: 0x3e0 moved by 0x36 gives 0x100 + 0x316 % 0x300 = 0x116.
  return kCodeStart + (pc - kCodeStart + by) % (kCodeEnd - kCodeStart);
}

bool is_running(const RunContext& ctx) { return ctx.store.get("running", "0") == "1"; }

// Prints its own error. Callers test the result as true or false, which relies on kOk being zero,
// and chain saves with ||, so the first failure stops the rest.
int save(RunContext& ctx, const std::string& key, const std::string& value) {
  const std::string error = ctx.store.set(key, value);
  return error.empty() ? kOk : fail(error);
}

int expect_no_args(const RunContext& ctx) {
  if (ctx.command.args.empty()) return kOk;
  return fail(ctx.command.op + " takes no arguments, got '" + ctx.command.args[0] + "'", kUsage);
}

// Puts back the lock, the running flag and the counter. Flash content, the sws setting, the active
// flag and the EVK version stay as they are, and SRAM too unless -c is given.
int op_reset(RunContext& ctx) {
  const auto& args = ctx.command.args;
  const bool clear_sram = args.size() == 1 && args[0] == "-c";
  if (!args.empty() && !clear_sram) return fail("rst takes only -c", kUsage);
  // A reset brings the chip up as after power-on: flash locked, core halted.
  if (save(ctx, "flash_unlocked", "0") || save(ctx, "running", "0") ||
      save(ctx, "pc", hex32(kCodeStart))) {
    return kFailed;
  }
  if (clear_sram) {
    const std::string error = ctx.store.reset(MemKind::sram);
    if (!error.empty()) return fail(error);
  }
  print_line(clear_sram ? "chip reset, sram cleared" : "chip reset");
  return kOk;
}

// Operations that only raise one flag of the chip's state and say so.
int raise_state_flag(RunContext& ctx, const char* key, const char* done) {
  if (const int status = expect_no_args(ctx)) return status;
  if (save(ctx, key, "1")) return kFailed;
  print_line(done);
  return kOk;
}

int op_unlock(RunContext& ctx) { return raise_state_flag(ctx, "flash_unlocked", "flash unlocked"); }
int op_activate(RunContext& ctx) { return raise_state_flag(ctx, "active", "chip activated"); }
int op_run(RunContext& ctx) { return raise_state_flag(ctx, "running", "cpu running"); }

// A running core is first moved on by kRunStride, as if it had run until now; a halted one just
// reports its place.
int op_pause(RunContext& ctx) {
  if (const int status = expect_no_args(ctx)) return status;
  uint64_t pc = current_pc(ctx);
  if (is_running(ctx)) {
    pc = advance_pc(pc, kRunStride);
    // The counter goes first: should the second save fail, the core still counts as running, from
    // a valid place.
    if (save(ctx, "pc", hex32(pc)) || save(ctx, "running", "0")) return kFailed;
  }
  print_line("cpu paused at " + hex32(pc));
  return kOk;
}

int op_step(RunContext& ctx) {
  if (const int status = expect_no_args(ctx)) return status;
  if (is_running(ctx)) return fail("cpu is running, pause it first");
  // Steps are 2 bytes; from 0x3fe the counter wraps to 0x100.
  const uint64_t pc = advance_pc(current_pc(ctx), 2);
  if (save(ctx, "pc", hex32(pc))) return kFailed;
  print_line("step to " + hex32(pc));
  return kOk;
}

// Reads "-i LISTING" (the only arguments of pc and var) into `symbols`.
int load_listing(const RunContext& ctx, bool required, bool& given, std::vector<Symbol>& symbols) {
  const auto& args = ctx.command.args;
  // Stays false without -i, which lets op_pc tell no listing from a listing without functions.
  given = false;
  if (args.empty() && !required) return kOk;
  size_t i = 0;
  std::string path;
  if (args.empty() || args[0] != "-i" || !take_option_value(args, i, path)) {
    return fail(ctx.command.op + " needs -i LISTING", kUsage);
  }
  if (args.size() > 2) return fail("unexpected word '" + args[2] + "'", kUsage);
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("cannot open listing " + path);
  }
  std::string text;
  const std::string error = read_text_file(path, text);
  if (!error.empty()) return fail(error);
  symbols = parse_symbols(text);
  given = true;
  return kOk;
}

int op_pc(RunContext& ctx) {
  bool given = false;
  std::vector<Symbol> symbols;
  if (const int status = load_listing(ctx, false, given, symbols)) return status;
  uint64_t pc = current_pc(ctx);
  // A running core's PC moves between two looks.
  if (is_running(ctx)) {
    pc = advance_pc(pc, kRunStride);
    if (save(ctx, "pc", hex32(pc))) return kFailed;
  }
  std::string line = "pc: " + hex32(pc);
  if (given) {
    const Symbol* function = function_at(symbols, pc);
    char where[32];
    if (function) {
      std::snprintf(where, sizeof where, "+0x%llx",
                    static_cast<unsigned long long>(pc - function->address));
      line += " in " + function->name + where;
    } else {
      line += " (in no function of the listing)";
    }
  }
  print_line(line);
  return kOk;
}

std::string value_text(RunContext& ctx, const Symbol& symbol) {
  constexpr uint64_t kShownBytes = 16;
  uint64_t offset = 0;
  // A symbol with no bytes or too large for SRAM gets a dash, so one odd row does not end the
  // whole list.
  if (symbol.size == 0 ||
      !ctx.store.locate(MemKind::sram, ctx.command.chip, symbol.address, symbol.size, offset).empty()) {
    return "-";
  }
  const size_t count = static_cast<size_t>(std::min(symbol.size, kShownBytes));
  std::vector<uint8_t> bytes(count);
  if (!ctx.store.read(MemKind::sram, offset, bytes.data(), count).empty()) return "-";
  char text[12];
  std::string value;
  if (symbol.size <= 4) {
    // Up to four bytes read as one little-endian number, eight digits wide.
    uint32_t number = 0;
    // Goes from the last byte to the first, so the highest ends up on the left: 78 56 34 12 gives
    // 12345678, and a single 05 gives 00000005.
    for (size_t i = count; i-- > 0;) number = number << 8 | bytes[i];
    std::snprintf(text, sizeof text, "%08x", number);
    return text;
  }
  for (uint8_t byte : bytes) {
    std::snprintf(text, sizeof text, "%02x", byte);
    value += text;
  }
  if (symbol.size > kShownBytes) value += "...";
  return value;
}

int op_var(RunContext& ctx) {
  bool given = false;
  std::vector<Symbol> symbols;
  if (const int status = load_listing(ctx, true, given, symbols)) return status;
  // Gathered first because the count is printed ahead of the rows. The pointers refer to
  // `symbols`, which must not change from here on.
  std::vector<const Symbol*> globals;
  for (const Symbol& symbol : symbols) {
    if (symbol.is_global() && symbol.is_object()) globals.push_back(&symbol);
  }
  print_line("global variables: " + std::to_string(globals.size()));
  for (const Symbol* symbol : globals) {
    print_line(hex32(symbol->address) + " " + std::to_string(symbol->size) + " " +
               value_text(ctx, *symbol) + " " + symbol->name);
  }
  return kOk;
}

// Checks that every word is a hex number (register address or byte).
int check_hex_words(const RunContext& ctx, size_t from) {
  for (size_t i = from; i < ctx.command.args.size(); ++i) {
    const std::string& word = ctx.command.args[i];
    const bool prefixed = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    uint64_t value = 0;
    // At most eight digits, so 32 bits. The 0x put in front makes a bare 10 read as hex 16, not as
    // decimal ten.
    if (word.size() > (prefixed ? 10 : 8) ||
        !parse_number(prefixed ? word : "0x" + word, value)) {
      return fail("malformed hex word '" + word + "'", kUsage);
    }
  }
  return kOk;
}

int op_start_stall(RunContext& ctx) {
  const bool start = ctx.command.op == "start";
  // Every word is checked before the state is saved, so a malformed command changes nothing.
  if (const int status = check_hex_words(ctx, 0)) return status;
  const auto& args = ctx.command.args;
  if (args.size() == 1) return fail(ctx.command.op + " needs a value after the register", kUsage);
  // Both forms switch the running flag; the register and its bytes are only checked and printed,
  // not stored.
  if (save(ctx, "running", start ? "1" : "0")) return kFailed;
  std::string line = ctx.command.op + ": ";
  if (args.empty()) {
    line += start ? "cpu started" : "cpu stalled";
  } else {
    line += "register " + args[0] + " <-";
    for (size_t i = 1; i < args.size(); ++i) line += " " + args[i];
  }
  print_line(line);
  return kOk;
}

int op_sws(RunContext& ctx) {
  const auto& args = ctx.command.args;
  if (args.empty()) return fail("sws needs its setting bytes", kUsage);
  std::string setting;
  for (const std::string& word : args) {
    uint8_t byte = 0;
    if (!parse_byte_word(word, byte)) return fail("malformed sws byte '" + word + "'", kUsage);
    char text[4];
    // Brings each byte to two hex digits, joined by blanks: 0x5 and 0x10 are saved as "05 10".
    std::snprintf(text, sizeof text, "%02x", byte);
    setting += (setting.empty() ? "" : " ") + std::string(text);
  }
  if (save(ctx, "sws", setting)) return kFailed;
  print_line("sws: " + setting);
  return kOk;
}

// Adds one to the last part: 2.1.9 becomes 2.1.10. Without a dot or a number after it, .1 is
// appended, so 2.1.x becomes 2.1.x.1.
std::string next_version(const std::string& version) {
  const size_t dot = version.rfind('.');
  uint64_t patch = 0;
  if (dot == std::string::npos || !parse_number(version.substr(dot + 1), patch)) return version + ".1";
  return version.substr(0, dot + 1) + std::to_string(patch + 1);
}

int op_upgrade(RunContext& ctx) {
  const auto& args = ctx.command.args;
  const std::string version = ctx.store.get("evk_version", "2.1.0");
  if (args.size() == 1 && args[0] == "-ev") {
    print_line("evk version: " + version);
    return kOk;
  }
  size_t i = 0;
  std::string path;
  if (args.empty() || args[0] != "-i" || !take_option_value(args, i, path) || args.size() > 2) {
    return fail("up needs -ev or -i FILE", kUsage);
  }
  // The file only has to be a regular one with at least one byte; its content is not examined and
  // nothing of it is stored.
  std::vector<uint8_t> firmware;
  std::string error = read_binary_file(path, firmware);
  if (!error.empty()) return fail(error);
  if (firmware.empty()) return fail("firmware file " + path + " is empty");
  print_line("upgrade evk with " + base_name(path) + " (" + std::to_string(firmware.size()) + " bytes)");
  Progress progress(ctx.knobs);
  for (uint64_t step = 0; step <= 20; ++step) {
    if (!progress.update(step, 20)) return kFailed;
  }
  // Reached only after the last update, so an upgrade cut short keeps the old version.
  const std::string upgraded = next_version(version);
  if (save(ctx, "evk_version", upgraded)) return kFailed;
  print_line("evk firmware upgraded: " + version + " -> " + upgraded);
  return kOk;
}

// One word of the command line and its handler, which returns the exit status.
struct NamedOperation {
  const char* name;
  int (*run)(RunContext&);
};

// Names must match exactly. run_operation tests for memory words first, so a new two-letter name
// must not start with r or w and end in f, c, a, e or o. start and stall share a handler that
// looks at the word again.
const NamedOperation kOperations[] = {
    {"rst", op_reset}, {"ulf", op_unlock},  {"ac", op_activate},      {"run", op_run},
    {"pause", op_pause}, {"step", op_step}, {"pc", op_pc},            {"var", op_var},
    {"start", op_start_stall}, {"stall", op_start_stall}, {"sws", op_sws}, {"up", op_upgrade},
};

}  // namespace

// Written by hand: a new entry in kOperations has to be added here as well.
std::string usage_text() {
  return "Usage: zon CHIP OP [ARGS] [-u] [-b BUS -d ADDRESS -p]\n"
         "  CHIP: QN40 QN41 QN42 QN43 QN44 RM7 RM7_LV RM6 RM9 RM2 RM3 RM4 RM5_R2\n"
         "        SK01 SK02 SK03 SK04 SK05 SK06 SK07_i SK07_e SK08_i SK08_e\n"
         "        (and the chip codes SK07 SK08 KV66)\n"
         "  memory letters: f flash, c sram, a analog, e efuse, o otp\n"
         "  read:      r? ADDR -s SIZE\n"
         "  write:     w? ADDR BYTE... -s SIZE [-f]\n"
         "  erase:     wf|wc ADDR -s SIZE -e [-f]\n"
         "  download:  wf|wc|we|wo ADDR -i FILE [-f]\n"
         "  control:   rst [-c] | ulf | ac | run | pause | step\n"
         "  debug:     pc [-i LISTING] | var -i LISTING | start [REG BYTE...] | stall [REG BYTE...]\n"
         "  sws:       sws BYTE...\n"
         "  evk:       up -ev | up -i FILE\n"
         "  ADDR: 0x hex or decimal; SIZE: decimal bytes, or KiB with k (4k); -f unlocks the flash first\n";
}

// Makes the same two tests as run_operation, so a word accepted here finds a handler. main asks
// before it creates directories, so an unknown word leaves no device state behind.
bool is_known_operation(const std::string& op) {
  if (is_memory_operation(op)) return true;
  for (const NamedOperation& entry : kOperations) {
    if (op == entry.name) return true;
  }
  return false;
}

int run_operation(RunContext& ctx) {
  MemKind kind;
  if (is_memory_operation(ctx.command.op) && mem_kind_from_op(ctx.command.op, kind)) {
    return memory_operation(ctx, kind);
  }
  for (const NamedOperation& entry : kOperations) {
    if (ctx.command.op == entry.name) return entry.run(ctx);
  }
  return fail("unknown operation '" + ctx.command.op + "'", kUsage);
}

}  // namespace zon_sim
