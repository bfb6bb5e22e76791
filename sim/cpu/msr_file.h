// A simulated processor's MSR file: it knows exactly which MSRs the board
// implements; an access to any other MSR faults (#GP on hardware). Hooks give
// an MSR side effects on read or write (a counter that advances, a bit that
// self-clears). The fixed-range MTRRs show their RdMem/WrMem bits (3 and 4 of
// each byte) only while SYSCFG bit 19 is set, as the hardware does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace sim {

class MsrFile {
 public:
  using ReadHook = std::function<uint64_t(uint64_t stored)>;
  using WriteHook = std::function<uint64_t(uint64_t stored, uint64_t written)>;  // returns new stored

  // Makes `msr` implemented with `value`.
  void Define(uint32_t msr, uint64_t value);
  // Makes `msr` unimplemented again, hooks and all: an access faults.
  void Undefine(uint32_t msr);
  bool Implemented(uint32_t msr) const;
  // The raw stored value (tests and reports); nullopt when not implemented.
  std::optional<uint64_t> Peek(uint32_t msr) const;
  void Poke(uint32_t msr, uint64_t value);  // defines it if needed

  // Processor accesses, with the hardware's visibility rules; nullopt / false
  // when the MSR is not implemented (the caller raises the fault).
  std::optional<uint64_t> Read(uint32_t msr);
  bool Write(uint32_t msr, uint64_t value);

  void SetReadHook(uint32_t msr, ReadHook hook);
  void SetWriteHook(uint32_t msr, WriteHook hook);

  const std::map<uint32_t, uint64_t>& values() const { return values_; }

 private:
  std::map<uint32_t, uint64_t> values_;
  std::map<uint32_t, ReadHook> readHooks_;
  std::map<uint32_t, WriteHook> writeHooks_;
};

}  // namespace sim
