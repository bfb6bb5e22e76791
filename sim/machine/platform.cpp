// The board's fixed platform: page tables in the arena, the boot processor's
// long-mode state, and the devices on the port and memory-mapped buses.
#include "platform/control_registers.h"
#include "platform/msr.h"
#include "sim/devices/board_devices.h"
#include "sim/devices/bus.h"
#include "sim/emu/page_tables.h"
#include "sim/machine/machine.h"
#include "sim/memory/arena.h"

namespace sim {

namespace {
// The firmware's own GDT when it starts the driver: flat data at 0x30 and
// 64-bit code at 0x38, in one page of the arena.
constexpr uint16_t kFirmwareCodeSelector = 0x38;
constexpr uint16_t kFirmwareDataSelector = 0x30;
constexpr uint64_t kFlatDataDescriptor = 0x00CF93000000FFFF;      // base 0, 4 GB, read/write, present
constexpr uint64_t kLongModeCodeDescriptor = 0x00AF9B000000FFFF;  // L = 1, execute/read, present
constexpr uint16_t kFirmwareGdtEntries = 8;
constexpr uint16_t kDescriptorBytes = 8;
}  // namespace

IoBus& Machine::bus() {
  return *bus_;
}
BoardDevices& Machine::devices() {
  return *devices_;
}

void Machine::BuildPlatform() {
  // Identity page tables, shared by every processor as the firmware's are.
  const uint64_t tables = Arena::Get().AllocatePages(emu::kIdentityPageTablePages, UINT32_MAX);
  pageTableRoot_ = emu::BuildIdentityPageTables(tables, reinterpret_cast<void*>(tables));

  const uint64_t gdtPage = Arena::Get().AllocatePages(1, UINT32_MAX);
  auto* gdt = reinterpret_cast<uint64_t*>(gdtPage);
  gdt[kFirmwareDataSelector / kDescriptorBytes] = kFlatDataDescriptor;
  gdt[kFirmwareCodeSelector / kDescriptorBytes] = kLongModeCodeDescriptor;

  // The boot processor enters the driver in long mode with interrupts on.
  Processor& boot = bsp();
  boot.system.gdtr.base = gdtPage;
  boot.system.gdtr.limit = kFirmwareGdtEntries * kDescriptorBytes - 1;
  boot.state = RunState::kRunning;
  boot.system.cr0 = cr::Cr0().set_pe(true).set_mp(true).set_et(true).set_ne(true).set_pg(true).value();
  boot.system.cr3 = pageTableRoot_;
  boot.system.cr4 = cr::Cr4().set_pae(true).set_osfxsr(true).set_osxmmexcpt(true).value();
  boot.system.efer = msr::Efer().set_lme(true).set_lma(true).set_nxe(true).value();
  boot.system.segments = {kFirmwareCodeSelector, kFirmwareDataSelector, kFirmwareDataSelector,
                          kFirmwareDataSelector, kFirmwareDataSelector, kFirmwareDataSelector};
  boot.system.interruptFlag = true;

  bus_ = std::make_unique<IoBus>();
  devices_ = std::make_unique<BoardDevices>(*this, *bus_, config_.devices);
}

std::vector<emu::MmioRange> Machine::MmioRanges() const {
  return devices_->MmioRanges();
}

}  // namespace sim
