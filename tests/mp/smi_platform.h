// A one-processor machine for the SMI-masking tests: the locating registers
// set to agree with the board's semaphore block, the register traffic read
// back from the seam trace, and the traffic the hardware expects, built from
// the register numbers as the chipset documents them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/devices/board_devices.h"
#include "sim/machine/machine.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace smi_test {

// --- the hardware's numbers, as the tests expect them ---
inline constexpr uint32_t kExtendedSignatureLeaf = 0x80000001;
inline constexpr uint64_t kIndexRegister = 0xF80000B8;
inline constexpr uint64_t kDataRegister = 0xF80000BC;
inline constexpr uint32_t kFamily15hPresenceIndex = 0xC0018000;
inline constexpr uint32_t kOtherBaseIndex = 0x13B102E0;
inline constexpr uint64_t kBaseSelectAddress = 0xF8040048;  // device 0:8.0 offset 0x48
inline constexpr uint64_t kBaseConfigAddress = 0xF8040020;  // device 0:8.0 offset 0x20
inline constexpr uint32_t kBaseSelectOffset = 0x48;
inline constexpr uint32_t kBaseConfigOffset = 0x20;
inline constexpr uint32_t kBaseMsr = 0xC00110A2;
inline constexpr uint64_t kSmiByte = 0xFED8029B;
inline constexpr uint32_t kFlagsOffset = 0x60;
inline constexpr uint32_t kTurnOffset = 0x64;
inline constexpr uint32_t kDriverFlag = 1u << 0;
inline constexpr uint32_t kAgentFlag = 1u << 1;
inline constexpr uint32_t kTurnAgent = 1u << 0;
inline constexpr uint32_t kPresenceBit = 1u << 2;
inline constexpr uint32_t kBaseInMsrBit = 1u << 12;
inline constexpr uint8_t kSmiDisableBit = 0x80;

// CPUID 80000001h EAX of each kind of processor, and the package type in EBX.
inline constexpr uint32_t kFamily17hEax = 0x00800F11;
inline constexpr uint32_t kFamily15hModel60hEax = 0x00660F01;
inline constexpr uint32_t kFamily15hModel70hEax = 0x00670F00;
inline constexpr uint32_t kPackageTypeShift = 28;
constexpr uint32_t PackageType(uint32_t type) {
  return type << kPackageTypeShift;
}

inline constexpr uint64_t kPsPerUs = 1'000'000;
inline constexpr uint64_t kPsPerSecond = 1'000'000'000'000;
inline constexpr uint64_t kForeverPs = 1'000 * kPsPerSecond;
// A run that loops past this much virtual time has a wait without a bound.
inline constexpr uint64_t kTimeLimitPs = 100'000 * kPsPerUs;

// --- the register traffic of a run ---
enum class Op { kCpuid, kRdmsr, kRead8, kWrite8, kRead32, kWrite32 };

struct Access {
  Op op;
  uint64_t where;       // address, MSR number or CPUID leaf
  uint64_t value;       // read or written; 0 for CPUID
  uint64_t timePs = 0;  // not compared
  bool operator==(const Access& o) const { return op == o.op && where == o.where && value == o.value; }
};

inline void PrintTo(const Access& a, std::ostream* os) {
  static const char* const kNames[] = {"cpuid", "rdmsr", "read8", "write8", "read32", "write32"};
  *os << kNames[static_cast<int>(a.op)] << std::hex << " 0x" << a.where << " 0x" << a.value;
}

inline Access Cpuid() {
  return {Op::kCpuid, kExtendedSignatureLeaf, 0};
}
inline Access Rdmsr(uint32_t msr, uint64_t value) {
  return {Op::kRdmsr, msr, value};
}
inline Access Read32(uint64_t address, uint32_t value) {
  return {Op::kRead32, address, value};
}
inline Access Write32(uint64_t address, uint32_t value) {
  return {Op::kWrite32, address, value};
}
inline Access ReadByte(uint8_t value) {
  return {Op::kRead8, kSmiByte, value};
}
inline Access WriteByte(uint8_t value) {
  return {Op::kWrite8, kSmiByte, value};
}
// An internal register read through the index/data pair.
inline std::vector<Access> Internal(uint32_t index, uint32_t value) {
  return {Write32(kIndexRegister, index), Read32(kDataRegister, value)};
}

using Traffic = std::vector<Access>;
inline Traffic& operator+=(Traffic& a, const Traffic& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Traffic operator+(Traffic a, const Traffic& b) {
  return a += b;
}

// Acquire against an idle agent: flag, turn, one poll that finds the agent
// away. `turnBefore` is what the turn register holds when it is read.
inline Traffic IdleAcquire(uint32_t block, uint32_t turnBefore) {
  return {Read32(block + kFlagsOffset, 0), Write32(block + kFlagsOffset, kDriverFlag),
          Read32(block + kTurnOffset, turnBefore), Write32(block + kTurnOffset, turnBefore | kTurnAgent),
          Read32(block + kFlagsOffset, kDriverFlag)};
}
inline Traffic IdleRelease(uint32_t block) {
  return {Read32(block + kFlagsOffset, kDriverFlag), Write32(block + kFlagsOffset, 0)};
}

// --- the platform ---
struct Platform {
  uint8_t family = 0x17;
  uint32_t cpuidEax = kFamily17hEax;
  uint32_t cpuidEbx = 0;
  std::map<uint32_t, uint32_t> internal;  // internal registers by index
  std::map<uint32_t, uint32_t> device8;   // device 0:8.0 registers by offset
  std::optional<uint64_t> baseMsr;        // implemented with this value
  sim::devices::SmiControl::Board smi;
};

// A family-17h platform whose block lies at `block`, the locating register
// carrying low bits the mask must drop.
inline constexpr uint32_t kBlock = 0xFEB00000;
inline constexpr uint32_t kLowBits = 0x000A5A5A;
inline Platform Family17hWithBlock(uint8_t initialByte = 0,
                                   std::vector<sim::devices::SemaphoreBlock::Wish> wishes = {}) {
  Platform p;
  p.internal[kOtherBaseIndex] = kBlock | kLowBits;
  p.smi = {initialByte, kBlock, std::move(wishes)};
  return p;
}
// The locating traffic of that platform.
inline Traffic Family17hLocate() {
  return Traffic{Cpuid()} + Internal(kOtherBaseIndex, kBlock | kLowBits);
}

class SmiMachine {
 public:
  explicit SmiMachine(const Platform& p) : machine_(Config(p)) {
    sim::Processor& bsp = machine_.bsp();
    bsp.cpuid.Set(kExtendedSignatureLeaf, {p.cpuidEax, p.cpuidEbx, 0, 0});
    for (const auto& [index, value] : p.internal) machine_.devices().internal.Set(index, value);
    for (const auto& [offset, value] : p.device8) machine_.devices().pci.Set({0, 8, 0}, offset, value);
    if (p.baseMsr) bsp.msrs.Define(kBaseMsr, *p.baseMsr);
  }

  // Runs `body` on the BSP; the run must complete.
  void Run(const std::function<void()>& body) {
    sim::RunResult result = machine_.Run([&] { body(); });
    ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << (result.fault ? result.fault->detail : result.waits);
  }

  sim::Machine& machine() { return machine_; }
  const sim::devices::SmiControl& smi() { return machine_.devices().smi; }
  uint64_t now() { return machine_.bsp().clock; }

  // Every CPUID, MSR read and memory-mapped access of the run, in order.
  Traffic traffic() const {
    Traffic out;
    for (const std::string& line : machine_.trace()) {
      unsigned long long time = 0, where = 0, value = 0;
      int cpu = 0, rest = 0;
      char op[32] = {};
      if (std::sscanf(line.c_str(), "%llu cpu%d %31s %n", &time, &cpu, op, &rest) < 3) continue;
      const char* tail = line.c_str() + rest;
      const std::string name(op);
      Access a{};
      if (name == "cpuid" && std::sscanf(tail, "0x%llx", &where) == 1) {
        a = {Op::kCpuid, where, 0};
      } else if (name == "rdmsr" && std::sscanf(tail, "0x%llx -> 0x%llx", &where, &value) == 2) {
        a = {Op::kRdmsr, where, value};
      } else if (name.rfind("mmio-read", 0) == 0 &&
                 std::sscanf(tail, "[0x%llx] -> 0x%llx", &where, &value) == 2) {
        a = {name == "mmio-read8" ? Op::kRead8 : Op::kRead32, where, value};
      } else if (name.rfind("mmio-write", 0) == 0 &&
                 std::sscanf(tail, "[0x%llx] <- 0x%llx", &where, &value) == 2) {
        a = {name == "mmio-write8" ? Op::kWrite8 : Op::kWrite32, where, value};
      } else {
        continue;
      }
      a.timePs = time;
      out.push_back(a);
    }
    return out;
  }

 private:
  static sim::MachineConfig Config(const Platform& p) {
    sim::MachineConfig config = testing_support::Processors({0});
    config.family = p.family;
    config.trace = true;
    config.devices.smi = p.smi;
    config.timing.timeLimitPs = kTimeLimitPs;
    return config;
  }

  sim::Machine machine_;
};

// The accesses of `traffic` to the byte only.
inline Traffic ByteTraffic(const Traffic& traffic) {
  Traffic out;
  for (const Access& a : traffic) {
    if (a.where == kSmiByte) out.push_back(a);
  }
  return out;
}

// How many times the driver raised its request flag.
inline size_t Acquisitions(const Traffic& traffic, uint32_t block) {
  size_t n = 0;
  for (const Access& a : traffic) {
    if (a.op == Op::kWrite32 && a.where == block + kFlagsOffset && (a.value & kDriverFlag) != 0) ++n;
  }
  return n;
}

}  // namespace smi_test
