// A board: what a simulated machine and its firmware are built from, read
// from board JSON. It gives the machine's configuration, the firmware's, and
// what is set on the machine once it exists (CPUID tables, MSRs, PCI and
// internal registers).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/board/cpu_model.h"
#include "sim/firmware/firmware_config.h"
#include "sim/machine/machine_config.h"

namespace sim {
class Machine;
}

namespace sim::board {

// The Setup variable's vendor and name, and the size the firmware stores.
inline constexpr EFI_GUID kSetupVendorGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr char16_t kSetupName[] = u"Setup";
inline constexpr uint32_t kSetupDefaultSize = 406;
// Non-volatile, boot-service and runtime access.
inline constexpr uint32_t kSetupAttributes = 0x7;

struct PciRegister {
  uint8_t bus, device, function;
  uint32_t offset;
  uint32_t value;
};

struct CpuidOverride {
  uint32_t leaf;
  uint32_t subleaf;  // CpuidTable::kAnySubleaf when not given
  cpu::CpuidRegisters value;
};

struct ProcessorSetup {
  std::map<uint32_t, uint64_t> msrs;  // the processor's full MSR file
  std::set<uint32_t> givenMsrs;       // those the board JSON gives (the others are defaults)
  CpuidTable cpuid;
  // False: the processor answers the wake, but the core count (CPUID
  // 80000008h, family 15h's northbridge register) leaves it out.
  bool counted = true;
  // A vector the processor raises when it begins any library procedure
  // (a processor that faults in a procedure); none by default.
  std::optional<uint8_t> procedureFault;
};

struct Board {
  std::string name;
  std::string description;
  CpuModel model;
  MachineConfig machine;
  fw::FirmwareConfig firmware;
  std::vector<ProcessorSetup> processors;  // by index, as machine.processors
  std::vector<PciRegister> pci;
  std::map<uint32_t, uint32_t> internalRegisters;
};

// Builds a board from its JSON; throws BoardError naming what is wrong.
Board LoadBoard(const nlohmann::json& json);
// Reads and loads a board file.
Board LoadBoardFile(const std::string& path);

// Sets what the board says on a machine built from board.machine.
void ApplyBoard(const Board& board, Machine& machine);

}  // namespace sim::board
