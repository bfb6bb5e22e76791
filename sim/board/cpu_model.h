// The simulated processor models a board can name, by CPUID family and
// model number only, and the CPUID table each model answers with (signature,
// features, package type, core count, caches, P-state capability, a neutral
// brand string).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cpu/cpuid_table.h"

namespace sim::board {

struct CacheGeometry {
  uint32_t l1Data;         // CPUID 80000005h ECX
  uint32_t l1Instruction;  // CPUID 80000005h EDX
  uint32_t l2;             // CPUID 80000006h ECX
  uint32_t l3;             // CPUID 80000006h EDX
};

struct CpuModel {
  uint8_t family;  // 0x15 or 0x17
  uint8_t model;
  uint8_t stepping;
  uint8_t packageType;  // CPUID 80000001h EBX bits 31:28
  CacheGeometry caches;
  // The text of leaves 80000002h-80000004h (at most 48 characters, padded
  // with NULs), kBrandString or the family-15h one unless the board says.
  std::string brandString;
};

// Every model the simulation knows, in (family, model) order.
const std::vector<CpuModel>& KnownModels();
// The model with this family and model number, if known.
std::optional<CpuModel> FindModel(uint8_t family, uint8_t model);

// What one processor's table depends on beyond its model.
struct CpuidInputs {
  CpuModel model;
  uint8_t apicId;               // initial APIC ID in CPUID 1 EBX bits 31:24
  uint8_t processorCount;       // logical processors of the package
  bool hardwarePstates = true;  // CPUID 80000007h EDX bit 7
};

// The CPUID 1 EAX signature of a family, model and stepping.
uint32_t Signature(uint8_t family, uint8_t model, uint8_t stepping);

// The full table of one processor.
CpuidTable BuildCpuidTable(const CpuidInputs& inputs);

// The neutral texts of leaves 80000002h-80000004h: family 17h's, and
// family 15h's, which begins with blanks as some processors' do.
inline constexpr char kBrandString[] = "Simulated x86-64 processor";
inline constexpr char kBrandString15h[] = "   Simulated x86-64 processor, family 15h";
// The longest text the three leaves hold.
inline constexpr size_t kBrandStringMax = 48;

}  // namespace sim::board
