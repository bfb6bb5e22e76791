// The simulated MSR file: implemented MSRs by number, hooks for side
// effects, and the fixed-range MTRRs' extension bits hidden and locked while
// SYSCFG does not expose them.
#include "sim/cpu/msr_file.h"

#include <algorithm>
#include <iterator>

#include "platform/msr.h"

namespace sim {

namespace {

bool IsFixedRangeMtrr(uint32_t msr) {
  return std::find(std::begin(msr::kFixedRangeMtrrs), std::end(msr::kFixedRangeMtrrs), msr) !=
         std::end(msr::kFixedRangeMtrrs);
}

// SYSCFG bit 19 of the same file exposes the extension bits; a file
// without SYSCFG never does.
bool ExtensionBitsExposed(const MsrFile& file) {
  auto syscfg = file.Peek(msr::Syscfg::kNumber);
  return syscfg && msr::Syscfg(*syscfg).mtrr_fix_dram_mod_en();
}

}  // namespace

void MsrFile::Define(uint32_t msr, uint64_t value) {
  values_[msr] = value;
}

void MsrFile::Undefine(uint32_t msr) {
  values_.erase(msr);
  readHooks_.erase(msr);
  writeHooks_.erase(msr);
}

bool MsrFile::Implemented(uint32_t msr) const {
  return values_.count(msr) != 0;
}

std::optional<uint64_t> MsrFile::Peek(uint32_t msr) const {
  auto it = values_.find(msr);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MsrFile::Poke(uint32_t msr, uint64_t value) {
  values_[msr] = value;
}

std::optional<uint64_t> MsrFile::Read(uint32_t msr) {
  auto it = values_.find(msr);
  if (it == values_.end()) return std::nullopt;
  uint64_t value = it->second;
  if (auto hook = readHooks_.find(msr); hook != readHooks_.end()) value = hook->second(value);
  if (IsFixedRangeMtrr(msr) && !ExtensionBitsExposed(*this)) value &= ~msr::kFixedRangeMtrrRdWrMemBits;
  return value;
}

bool MsrFile::Write(uint32_t msr, uint64_t value) {
  auto it = values_.find(msr);
  if (it == values_.end()) return false;
  if (IsFixedRangeMtrr(msr) && !ExtensionBitsExposed(*this)) {
    // The extension bits keep what they hold; only the memory types change.
    value = (value & ~msr::kFixedRangeMtrrRdWrMemBits) | (it->second & msr::kFixedRangeMtrrRdWrMemBits);
  }
  if (auto hook = writeHooks_.find(msr); hook != writeHooks_.end()) value = hook->second(it->second, value);
  it->second = value;
  return true;
}

void MsrFile::SetReadHook(uint32_t msr, ReadHook hook) {
  readHooks_[msr] = std::move(hook);
}

void MsrFile::SetWriteHook(uint32_t msr, WriteHook hook) {
  writeHooks_[msr] = std::move(hook);
}

}  // namespace sim
