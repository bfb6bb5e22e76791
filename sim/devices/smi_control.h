// The chipset's SMI-disable byte (0xFED8029B, bit 7 holds SMIs off) in its
// memory-mapped page, and, when the board has one, the semaphore block that
// guards it. Every write of the byte is recorded with time and value; a write
// while the other agent is inside its critical section, or while the block
// exists and the driver does not hold the semaphore, is a violation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/chipset.h"
#include "sim/devices/bus.h"
#include "sim/devices/device.h"
#include "sim/devices/semaphore_block.h"

namespace sim::devices {

class SmiControl final : public MmioDevice {
 public:
  static constexpr uint64_t kPageSize = 0x1000;
  static constexpr uint64_t kSemaphoreBlockSize = 0x1000;

  struct Board {
    uint8_t initialByte = 0;
    std::optional<uint32_t> semaphoreBase;  // none: the board has no block
    std::vector<SemaphoreBlock::Wish> agentWishes;
  };

  struct ByteWrite {
    uint64_t timePs;
    int processor;
    uint8_t before;
    uint8_t after;
  };

  enum class ViolationKind {
    kAgentInside,       // the other agent was in its critical section
    kSemaphoreNotHeld,  // the driver's flag was clear
  };
  struct Violation {
    ViolationKind kind;
    uint64_t timePs;
    int processor;
    uint8_t value;  // the byte written
  };

  explicit SmiControl(Board board);

  // Claims the byte's page and the semaphore block (one range if they meet).
  void Install(IoBus& bus);

  uint64_t Read(Processor& caller, uint64_t address, Width width) override;
  void Write(Processor& caller, uint64_t address, Width width, uint64_t value) override;

  uint8_t smi_disable_byte() const { return ByteAt(chipset::smi::kDisableRegister); }
  bool smis_held_off() const;
  const std::vector<ByteWrite>& byte_writes() const { return byteWrites_; }
  const std::vector<Violation>& violations() const { return violations_; }
  // Null when the board has no semaphore block.
  const SemaphoreBlock* semaphore() const { return semaphore_ ? &*semaphore_ : nullptr; }
  std::optional<uint32_t> semaphore_base() const { return semaphoreBase_; }

 private:
  uint8_t ByteAt(uint64_t address) const;
  uint32_t ReadDword(Processor& caller, uint64_t address);
  void WriteDword(Processor& caller, uint64_t address, uint32_t bits, uint32_t mask);
  void WriteByte(Processor& caller, uint64_t address, uint8_t value);
  // The semaphore register at `address`, if it is one.
  std::optional<uint32_t> SemaphoreOffset(uint64_t address) const;

  std::map<uint64_t, uint8_t> bytes_;  // every other byte of the claimed ranges, 0 when unset
  std::optional<uint32_t> semaphoreBase_;
  std::optional<SemaphoreBlock> semaphore_;
  std::vector<ByteWrite> byteWrites_;
  std::vector<Violation> violations_;
};

const char* ViolationKindName(SmiControl::ViolationKind kind);

}  // namespace sim::devices
