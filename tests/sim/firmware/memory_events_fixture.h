// The machine and firmware of the firmware service tests: the firmware built
// from a configuration over a default or a given machine, a body run on the
// BSP, the boot-services table. The platform-protocol fixture builds on it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/efi/boot_services.h"
#include "platform/efi/status.h"
#include "platform/efi/system_table.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace sim::fw::testing {

class ServicesFixture : public ::testing::Test {
 protected:
  // Builds the firmware from `config`, over a new machine of
  // `machineConfig` when one is given, else over machine() (board devices
  // may be set on it before this call).
  void Boot(FirmwareConfig config = {}, std::optional<MachineConfig> machineConfig = std::nullopt) {
    firmware_.reset();
    if (machineConfig) machine_ = std::make_unique<Machine>(std::move(*machineConfig));
    firmware_ = std::make_unique<Firmware>(machine(), std::move(config));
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

  // The machine, a default one made on first use.
  Machine& machine() {
    if (!machine_) machine_ = std::make_unique<Machine>(MachineConfig{});
    return *machine_;
  }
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

}  // namespace sim::fw::testing
