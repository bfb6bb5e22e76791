// The SMI-disable page and semaphore block: byte storage, register dispatch,
// and the checks on every write of the SMI-disable byte.
#include "sim/devices/smi_control.h"

#include <algorithm>

#include "platform/chipset.h"
#include "sim/cpu/processor.h"
#include "sim/devices/dword_access.h"

namespace sim::devices {

using namespace chipset::smi;

namespace {
// Clearing the low bits finds the page because kPageSize is a power of two: 0xFED8029B & ~0xFFF
// gives 0xFED80000.
uint64_t PageOf(uint64_t address) {
  return address & ~(SmiControl::kPageSize - 1);
}
}  // namespace

const char* ViolationKindName(SmiControl::ViolationKind kind) {
  switch (kind) {
    case SmiControl::ViolationKind::kAgentInside:
      return "agent-inside";
    case SmiControl::ViolationKind::kSemaphoreNotHeld:
      return "semaphore-not-held";
  }
  return "?";
}

// The starting byte goes straight into bytes_, so byteWrites_ holds only later writes. Without a
// base the agent's wishes are dropped and semaphore_ stays empty, which turns off the checks in
// WriteByte.
SmiControl::SmiControl(Board board) : semaphoreBase_(board.semaphoreBase) {
  bytes_[kDisableRegister] = board.initialByte;
  if (semaphoreBase_) semaphore_.emplace(std::move(board.agentWishes));
}

void SmiControl::Install(IoBus& bus) {
  const uint64_t page = PageOf(kDisableRegister);
  if (!semaphoreBase_) {
    bus.AddMmio(page, kPageSize, *this);
    return;
  }
  const uint64_t block = *semaphoreBase_;
  // Half-open ranges meet only when they share an address. A block at 0xFED80800 gives one range
  // of 0x1800 bytes from 0xFED80000, while one at 0xFED81000 merely touches the page's end and is
  // added separately.
  const bool meet = block < page + kPageSize && page < block + kSemaphoreBlockSize;
  if (meet) {
    const uint64_t first = std::min(page, block);
    const uint64_t end = std::max(page + kPageSize, block + kSemaphoreBlockSize);
    bus.AddMmio(first, end - first, *this);
  } else {
    bus.AddMmio(page, kPageSize, *this);
    bus.AddMmio(block, kSemaphoreBlockSize, *this);
  }
}

bool SmiControl::smis_held_off() const {
  return (smi_disable_byte() & kDisableBit) != 0;
}

uint8_t SmiControl::ByteAt(uint64_t address) const {
  auto it = bytes_.find(address);
  return it == bytes_.end() ? 0 : it->second;
}

std::optional<uint32_t> SmiControl::SemaphoreOffset(uint64_t address) const {
  // The lower bound is tested first because the unsigned subtraction below would wrap. Block
  // addresses that are neither register also give nullopt and are handled as plain bytes.
  if (!semaphoreBase_ || address < *semaphoreBase_) return std::nullopt;
  const uint64_t offset = address - *semaphoreBase_;
  if (offset >= kSemaphoreBlockSize || !SemaphoreBlock::IsRegister(static_cast<uint32_t>(offset))) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(offset);
}

uint64_t SmiControl::Read(Processor& caller, uint64_t address, Width width) {
  if (semaphore_) semaphore_->AdvanceTo(caller.clock);
  return ReadBytes(address, width, [&](uint64_t dword) { return ReadDword(caller, dword); });
}

void SmiControl::Write(Processor& caller, uint64_t address, Width width, uint64_t value) {
  // The agent is brought up to date even for an access outside its registers, so that WriteByte
  // judges agent_inside() at the caller's clock.
  if (semaphore_) semaphore_->AdvanceTo(caller.clock);
  WriteBytes(address, width, value,
             [&](uint64_t dword, uint32_t bits, uint32_t mask) { WriteDword(caller, dword, bits, mask); });
}

uint32_t SmiControl::ReadDword(Processor& caller, uint64_t address) {
  if (auto offset = SemaphoreOffset(address)) return semaphore_->Read(*offset, caller.clock, caller.index());
  uint32_t value = 0;
  for (uint64_t lane = 0; lane < kDwordBytes; ++lane) {
    value |= static_cast<uint32_t>(ByteAt(address + lane)) << (lane * kBitsPerByte);
  }
  return value;
}

void SmiControl::WriteDword(Processor& caller, uint64_t address, uint32_t bits, uint32_t mask) {
  if (auto offset = SemaphoreOffset(address)) {
    semaphore_->Write(*offset, bits, mask, caller.clock, caller.index());
    return;
  }
  for (uint64_t lane = 0; lane < kDwordBytes; ++lane) {
    const unsigned shift = static_cast<unsigned>(lane * kBitsPerByte);
    // With address 0xFED80298 and mask 0xFF000000 only lane 3 passes, and WriteByte gets
    // 0xFED8029B with bits 24 to 31.
    if ((mask >> shift) & kByteMask) WriteByte(caller, address + lane, static_cast<uint8_t>(bits >> shift));
  }
}

// The log entry is made before the store, while ByteAt still returns the old value. One write adds
// at most one violation, the agent's presence taking precedence over a clear driver flag, and the
// byte is stored either way.
void SmiControl::WriteByte(Processor& caller, uint64_t address, uint8_t value) {
  if (address == kDisableRegister) {
    byteWrites_.push_back({caller.clock, caller.index(), ByteAt(address), value});
    if (semaphore_ && semaphore_->agent_inside()) {
      violations_.push_back({ViolationKind::kAgentInside, caller.clock, caller.index(), value});
    } else if (semaphore_ && !semaphore_->driver_flag()) {
      violations_.push_back({ViolationKind::kSemaphoreNotHeld, caller.clock, caller.index(), value});
    }
  }
  bytes_[address] = value;
}

}  // namespace sim::devices
