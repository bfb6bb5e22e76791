// Canary for the pool's redzones: a write one byte past a pool block that
// the driver got from AllocatePool must be reported by AddressSanitizer.
// The block's odd size leaves the byte past it inside the block's last
// 8-byte granule, so the poisoning must be exact to the byte.
#include <cstdio>

#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"

int main() {
  constexpr UINTN kBlockSize = 13;
  sim::Machine machine{sim::MachineConfig{}};
  sim::fw::Firmware firmware(machine, sim::fw::FirmwareConfig{});
  EFI_BOOT_SERVICES* bs = firmware.system_table()->BootServices;
  machine.Run([&] {
    void* block = nullptr;
    if (bs->AllocatePool(EfiBootServicesData, kBlockSize, &block) != EFI_SUCCESS) {
      std::printf("no pool block\n");
      return;
    }
    volatile UINT8* bytes = static_cast<volatile UINT8*>(block);
    bytes[kBlockSize - 1] = 0xA5;
    bytes[kBlockSize] = 0x5A;
    std::printf("the write one byte past the pool block went unreported\n");
  });
  return 0;
}
