// The persistent state of one simulated device: its five memories, each in a
// sparse file, and a small key=value record (flash lock, program counter,
// EVK firmware version). One directory per device under the state root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zon_sim {

enum class MemKind { flash, sram, analog, efuse, otp };

// Fixed shape of one memory.
struct MemLayout {
  const char* name;    // "flash", "sram", ...
  const char* file;    // file name inside the device directory
  uint64_t size;       // bytes
  uint8_t erased;      // value of a byte never written
  bool mirrored;       // addresses repeat every `size` bytes (SRAM)
};

// Layout of `kind`; the record is static.
const MemLayout& mem_layout(MemKind kind);

// Memory named by the letter after "r"/"w" in an operation ("rf" -> flash).
// Result: false for any other letter or a word of another length.
bool mem_kind_from_op(const std::string& op, MemKind& kind);

// Directory that holds every device: ZON_SIM_STATE_DIR, else
// $XDG_STATE_HOME/zon_sim, else ~/.local/state/zon_sim.
std::string state_root_from_env();

// Creates `path` and its missing parents (mode 0755). Result: "" or an error text.
std::string make_dirs(const std::string& path);

class DeviceStore {
 public:
  DeviceStore() = default;
  ~DeviceStore();
  DeviceStore(const DeviceStore&) = delete;
  DeviceStore& operator=(const DeviceStore&) = delete;

  // Opens (creating when new) the directory `root`/`key` and loads the record.
  // Result: "" or an error text.
  std::string open(const std::string& root, const std::string& key);

  // Turns a chip address into an offset inside `kind`, checking that `length`
  // bytes fit. SRAM addresses are taken relative to the chip's SRAM base and
  // repeat every SRAM size. Result: "" or an error text.
  std::string locate(MemKind kind, const std::string& chip, uint64_t address,
                     uint64_t length, uint64_t& offset) const;

  // Copies `n` bytes at `offset` (from locate) into `out`; mirrored memories
  // wrap around their end. Result: "" or an error text.
  std::string read(MemKind kind, uint64_t offset, uint8_t* out, size_t n);

  // Stores `n` bytes at `offset`. Result: "" or an error text.
  std::string write(MemKind kind, uint64_t offset, const uint8_t* data, size_t n);

  // Sets `n` bytes at `offset` to the memory's erased value.
  std::string fill_erased(MemKind kind, uint64_t offset, size_t n);

  // Returns the whole memory to its start state.
  std::string reset(MemKind kind);

  // Value of `key` in the device record, or `fallback` when unset.
  std::string get(const std::string& key, const std::string& fallback) const;

  // Sets `key` and saves the record at once (write to a temporary, rename).
  std::string set(const std::string& key, const std::string& value);

 private:
  std::string open_memory(MemKind kind, int& fd);
  std::string transfer(MemKind kind, uint64_t offset, uint8_t* buffer, size_t n, bool writing);

  std::string dir_;
  std::map<std::string, std::string> record_;
  int fds_[5] = {-1, -1, -1, -1, -1};
};

}  // namespace zon_sim
