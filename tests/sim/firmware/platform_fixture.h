// A simulated machine with its firmware for the platform-protocol tests:
// a board's firmware configuration, a body run on the BSP, and the lookups
// the driver makes through the boot-services table.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/efi/boot_services.h"
#include "platform/efi/status.h"
#include "platform/efi/system_table.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/machine/machine.h"

namespace sim::fw::testing {

class PlatformFixture : public ::testing::Test {
 protected:
  // Builds the machine and its firmware from `config`. Board devices may be
  // set between Machine construction and this call through machine().
  void Boot(FirmwareConfig config = {}) {
    if (!machine_) machine_ = std::make_unique<Machine>(MachineConfig{});
    firmware_ = std::make_unique<Firmware>(*machine_, std::move(config));
  }

  // Runs `body` on the BSP; the run must complete.
  void OnBsp(const std::function<void()>& body) {
    RunResult result = machine().Run([&] { body(); });
    ASSERT_EQ(result.end, RunEnd::kCompleted) << (result.fault ? result.fault->detail : result.waits);
  }

  Machine& machine() {
    if (!machine_) machine_ = std::make_unique<Machine>(MachineConfig{});
    return *machine_;
  }
  Firmware& firmware() { return *firmware_; }
  PlatformProtocols& protocols() { return firmware_->Get<PlatformProtocols>(); }
  EFI_BOOT_SERVICES* bs() { return firmware_->system_table()->BootServices; }

  // LocateProtocol as the driver calls it; null when the lookup fails.
  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    void* interface = nullptr;
    EFI_STATUS status = bs()->LocateProtocol(&guid, nullptr, &interface);
    return status == EFI_SUCCESS ? static_cast<T*>(interface) : nullptr;
  }

  void TearDown() override {
    firmware_.reset();
    machine_.reset();
  }

 private:
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Firmware> firmware_;
};

}  // namespace sim::fw::testing
