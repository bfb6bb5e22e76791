// The first megabyte of simulated physical memory (real-mode memory, the
// start-up mailbox and trampoline page). Reached by driver code only through
// the seam's physical accessors; the emulator maps the same backing at 0.
// The backing is the process's one buffer (emulator engines outlive a
// machine and keep it mapped); each machine starts it zeroed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sim {

class LowMemory {
 public:
  static constexpr uint64_t kSize = 0x100000;
  LowMemory() : bytes_(Backing()) { std::memset(bytes_, 0, kSize); }
  LowMemory(const LowMemory&) = delete;
  LowMemory& operator=(const LowMemory&) = delete;

  static bool Contains(uint64_t address, uint64_t size) { return address < kSize && size <= kSize - address; }
  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  template <typename T>
  T Read(uint64_t address) const {
    T value;
    std::memcpy(&value, bytes_ + address, sizeof(T));
    return value;
  }
  template <typename T>
  void Write(uint64_t address, T value) {
    std::memcpy(bytes_ + address, &value, sizeof(T));
  }

 private:
  static uint8_t* Backing() {
    static uint8_t* backing = static_cast<uint8_t*>(std::aligned_alloc(0x1000, kSize));
    return backing;
  }
  uint8_t* bytes_;
};

}  // namespace sim
