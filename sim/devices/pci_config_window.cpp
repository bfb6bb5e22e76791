// Window accesses: the offset inside the window is the store's key.
#include "sim/devices/pci_config_window.h"

#include "sim/devices/dword_access.h"

namespace sim::devices {

void PciConfigWindow::Install(IoBus& bus) {
  // With the default 64 buses of 1 MB each, the claim covers 0xF8000000 to 0xFBFFFFFF.
  bus.AddMmio(chipset::kPciConfigWindowBase, size(), *this);
}

uint64_t PciConfigWindow::Read(Processor&, uint64_t address, Width width) {
  // Subtracting the base is the whole decoding: address 0xF80C3044 becomes key 0xC3044, which is
  // bus 0, device 0x18, function 3, offset 0x44.
  return ReadBytes(address - chipset::kPciConfigWindowBase, width,
                   [&](uint64_t key) { return space_.Read(static_cast<uint32_t>(key)); });
}

void PciConfigWindow::Write(Processor& caller, uint64_t address, Width width, uint64_t value) {
  WriteBytes(address - chipset::kPciConfigWindowBase, width, value,
             [&](uint64_t key, uint32_t bits, uint32_t mask) {
               space_.Write(caller, static_cast<uint32_t>(key), bits, mask);
             });
}

}  // namespace sim::devices
