// A one-processor machine with the simulated firmware and its debug
// protocol, for the P-state figures and the records: the processor answers
// "simulated", so a fatal stop returns after showing its code, and the
// codes shown and the debug lines written are collected.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/library_tables.h"
#include "platform/chipset.h"
#include "platform/firmware_tables.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/memory/image_reload.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace pstate_test {

struct PstateRig {
  explicit PstateRig(uint8_t family, std::optional<uint64_t> failAllocation = std::nullopt)
      : machine(Config(family)) {
    sim::RestoreDriverData();
    machine.bsp().cpuid.SetSimulatedProcessorAnswer(1);
    sim::fw::FirmwareConfig config;
    config.protocols.debugPrint = true;
    config.allocationFaults.failNth = failAllocation;
    firmware = std::make_unique<sim::fw::Firmware>(machine, config);
  }
  static sim::MachineConfig Config(uint8_t family) {
    sim::MachineConfig config = testing_support::Processors({0});
    config.family = family;
    return config;
  }
  sim::Processor& bsp() { return machine.bsp(); }
  sim::RunResult Run(const std::function<void()>& body) {
    return machine.Run([&] {
      RecordLibraryTables(firmware->image_handle(), firmware->system_table());
      RecordFirmwareTables(&mDriverTables, firmware->image_handle(), firmware->system_table());
      body();
    });
  }
  // The fatal-stop codes shown on port 0x80, in order.
  std::vector<uint32_t> StopCodes() {
    std::vector<uint32_t> codes;
    for (const auto& w : machine.devices().post.log())
      if (w.port == chipset::port::kPostCode) codes.push_back(w.value);
    return codes;
  }
  std::vector<std::string> DebugLines(uint64_t mask) {
    std::vector<std::string> lines;
    for (const auto& l : firmware->Get<sim::fw::PlatformProtocols>().debug_lines())
      if (l.mask == mask) lines.push_back(l.text);
    return lines;
  }
  sim::Machine machine;
  std::unique_ptr<sim::fw::Firmware> firmware;
};

}  // namespace pstate_test
