// Persistent memories and record of a simulated device. Each memory is a file
// of its full size created sparse; bytes are stored XORed with the memory's
// erased value, so the holes of a fresh file read back as erased (0xFF for
// flash, OTP and eFuse) without writing megabytes up front.
#include "device_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim_words.h"

namespace zon_sim {
namespace {

// Keeps a simulated device's bytes and settings on disk between runs. DeviceStore::open comes
// first, since it sets the directory that the later paths are built from and loads the record. For
// memory access, locate turns a chip address into an offset, which read, write and fill_erased
// hand to transfer; that opens the file on first use and applies the XOR in both directions. The
// record lives in a map that set writes out whole. DeviceStore methods that can fail return an
// error text, empty on success.
const MemLayout kLayouts[] = {
    {"flash", "flash.bin", 4u << 20, 0xff, false},
    {"sram", "sram.bin", 256u << 10, 0x00, true},
    {"analog", "analog.bin", 4u << 10, 0x00, false},
    {"efuse", "efuse.bin", 4u << 10, 0xff, false},
    {"otp", "otp.bin", 64u << 10, 0xff, false},
};

const char kRecordFile[] = "device.state";

// Reads errno, so call it before any other library call can change it.
std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Eight digits are the minimum width: the last flash address, 0x3fffff, prints as 0x003fffff.
std::string hex32(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// The enumerator's value is the row number, so kLayouts must keep the order of MemKind: flash,
// sram, analog, efuse, otp.
const MemLayout& mem_layout(MemKind kind) { return kLayouts[static_cast<int>(kind)]; }

// Looks at the second letter only and leaves the first to the caller; `kind` keeps its value when
// the result is false.
bool mem_kind_from_op(const std::string& op, MemKind& kind) {
  if (op.size() != 2) return false;
  switch (op[1]) {
    case 'f': kind = MemKind::flash; return true;
    case 'c': kind = MemKind::sram; return true;
    case 'a': kind = MemKind::analog; return true;
    case 'e': kind = MemKind::efuse; return true;
    case 'o': kind = MemKind::otp; return true;
    default: return false;
  }
}

std::string state_root_from_env() {
  const char* explicit_dir = std::getenv("ZON_SIM_STATE_DIR");
  // A variable that is set but empty counts as unset, here and for the two below.
  if (explicit_dir && *explicit_dir) return explicit_dir;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/zon_sim";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/zon_sim";
}

std::string make_dirs(const std::string& path) {
  // Starting at 1 skips a leading slash, and the end of the path counts as one more slash: /a/b
  // creates /a, then /a/b.
  for (size_t slash = 1; slash <= path.size(); ++slash) {
    if (slash != path.size() && path[slash] != '/') continue;
    const std::string part = path.substr(0, slash);
    // Several downloads may create the same parents at once: EEXIST is fine.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return system_error("cannot create state directory", part);
    }
  }
  return "";
}

DeviceStore::~DeviceStore() {
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

std::string DeviceStore::open(const std::string& root, const std::string& key) {
  dir_ = root + "/" + key;
  std::string error = make_dirs(dir_);
  if (!error.empty()) return error;
  record_.clear();
  // A new device has no record file; the stream then yields no lines and the record stays empty.
  std::ifstream in(dir_ + "/" + kRecordFile);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) record_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return "";
}

std::string DeviceStore::locate(MemKind kind, const std::string& chip, uint64_t address,
                                uint64_t length, uint64_t& offset) const {
  const MemLayout& layout = mem_layout(kind);
  if (length > layout.size) {
    return std::to_string(length) + " bytes do not fit in " + layout.name + " (" +
           std::to_string(layout.size) + " bytes)";
  }
  if (layout.mirrored) {
    // The unsigned difference wraps for an address below the base. The size, 256 KiB, divides
    // 2^64, so the remainder still holds: 4 bytes below the base gives 0x3fffc.
    offset = (address - chip_sram_base(chip)) % layout.size;
    return "";
  }
  // Comparing with the room left, not with a sum, cannot overflow: 8 bytes at flash address
  // 0x3ffffc exceed the 4 left.
  if (address >= layout.size || length > layout.size - address) {
    return "range " + hex32(address) + " + " + std::to_string(length) + " bytes lies outside " +
           layout.name + " (" + hex32(0) + " - " + hex32(layout.size - 1) + ")";
  }
  offset = address;
  return "";
}

std::string DeviceStore::open_memory(MemKind kind, int& fd) {
  const int index = static_cast<int>(kind);
  if (fds_[index] < 0) {
    const MemLayout& layout = mem_layout(kind);
    const std::string path = dir_ + "/" + layout.file;
    const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0) return system_error("cannot open", path);
    struct stat info;
    if (fstat(opened, &info) != 0 ||
        (static_cast<uint64_t>(info.st_size) != layout.size &&
         ftruncate(opened, static_cast<off_t>(layout.size)) != 0)) {
      const std::string error = system_error("cannot size", path);
      close(opened);
      return error;
    }
    // Cached only once the size is right, so a failed call is tried afresh next time; the
    // destructor closes it.
    fds_[index] = opened;
  }
  fd = fds_[index];
  return "";
}

std::string DeviceStore::transfer(MemKind kind, uint64_t offset, uint8_t* buffer, size_t n,
                                  bool writing) {
  int fd = -1;
  std::string error = open_memory(kind, fd);
  if (!error.empty()) return error;
  const MemLayout& layout = mem_layout(kind);
  std::vector<uint8_t> stored;
  size_t done = 0;
  while (done < n) {
    // SRAM access may cross the end: 8 bytes at 0x3fffc become 4 there and 4 at offset 0. In the
    // other memories locate rules this out.
    const uint64_t at = (offset + done) % layout.size;
    size_t piece = n - done;
    if (piece > layout.size - at) piece = static_cast<size_t>(layout.size - at);
    stored.resize(piece);
    if (writing) {
      for (size_t i = 0; i < piece; ++i) stored[i] = buffer[done + i] ^ layout.erased;
      if (pwrite(fd, stored.data(), piece, static_cast<off_t>(at)) != static_cast<ssize_t>(piece)) {
        return system_error("cannot write", std::string(layout.name) + " of " + dir_);
      }
    } else {
      if (pread(fd, stored.data(), piece, static_cast<off_t>(at)) != static_cast<ssize_t>(piece)) {
        return system_error("cannot read", std::string(layout.name) + " of " + dir_);
      }
      for (size_t i = 0; i < piece; ++i) buffer[done + i] = stored[i] ^ layout.erased;
    }
    done += piece;
  }
  return "";
}

std::string DeviceStore::read(MemKind kind, uint64_t offset, uint8_t* out, size_t n) {
  return transfer(kind, offset, out, n, false);
}

std::string DeviceStore::write(MemKind kind, uint64_t offset, const uint8_t* data, size_t n) {
  std::vector<uint8_t> copy(data, data + n);
  return transfer(kind, offset, copy.data(), n, true);
}

std::string DeviceStore::fill_erased(MemKind kind, uint64_t offset, size_t n) {
  std::vector<uint8_t> erased(n, mem_layout(kind).erased);
  return transfer(kind, offset, erased.data(), n, true);
}

std::string DeviceStore::reset(MemKind kind) {
  int fd = -1;
  std::string error = open_memory(kind, fd);
  if (!error.empty()) return error;
  // Truncating to zero and back drops every block, leaving a fresh sparse file.
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(mem_layout(kind).size)) != 0) {
    return system_error("cannot reset", std::string(mem_layout(kind).name) + " of " + dir_);
  }
  return "";
}

std::string DeviceStore::get(const std::string& key, const std::string& fallback) const {
  auto found = record_.find(key);
  return found == record_.end() ? fallback : found->second;
}

std::string DeviceStore::set(const std::string& key, const std::string& value) {
  // The map changes before the file, so after a failure get already returns the new value.
  record_[key] = value;
  const std::string path = dir_ + "/" + kRecordFile;
  // The process id keeps two runs off one temporary, and the same directory lets rename replace
  // the record in one step.
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& entry : record_) out << entry.first << '=' << entry.second << '\n';
    // Flushing first brings buffered write errors to light before the check.
    out.flush();
    if (!out) return system_error("cannot write", temp);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = system_error("cannot replace", path);
    std::remove(temp.c_str());
    return error;
  }
  return "";
}

}  // namespace zon_sim
