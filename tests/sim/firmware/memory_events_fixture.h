// A simulated machine and its firmware for the memory and event service
// tests: the firmware built from a configuration, a body run on the BSP, and
// the boot-services table the driver calls through.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/efi/boot_services.h"
#include "platform/efi/status.h"
#include "platform/efi/system_table.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"

namespace sim::fw::testing {

class ServicesFixture : public ::testing::Test {
 protected:
  void Boot(FirmwareConfig config = {}, MachineConfig machineConfig = {}) {
    machine_ = std::make_unique<Machine>(std::move(machineConfig));
    firmware_ = std::make_unique<Firmware>(*machine_, std::move(config));
  }

  // Runs `body` on the BSP (booting a default firmware first if none
  // exists); returns how the run ended.
  RunResult Run(const std::function<void()>& body) {
    if (!firmware_) Boot();
    return machine_->Run([&] { body(); });
  }
  // Runs `body` on the BSP; the run must complete.
  void OnBsp(const std::function<void()>& body) {
    RunResult result = Run(body);
    ASSERT_EQ(result.end, RunEnd::kCompleted) << (result.fault ? result.fault->detail : result.waits);
  }

  Machine& machine() { return *machine_; }
  Firmware& firmware() { return *firmware_; }
  EFI_BOOT_SERVICES* bs() { return firmware_->system_table()->BootServices; }
  // The BSP's virtual time, in picoseconds.
  uint64_t Now() { return machine_->bsp().clock; }

  void TearDown() override {
    firmware_.reset();
    machine_.reset();
  }

 private:
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Firmware> firmware_;
};

inline constexpr uint64_t kPsPerUs = 1'000'000;

// A machine of `count` processors, the first one the BSP.
inline MachineConfig Processors(int count) {
  MachineConfig config;
  config.processors.clear();
  for (int i = 0; i < count; ++i) config.processors.push_back({static_cast<uint8_t>(i), i == 0, true, 0});
  return config;
}

}  // namespace sim::fw::testing
