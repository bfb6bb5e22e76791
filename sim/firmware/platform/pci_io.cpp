// EFI_PCI_IO_PROTOCOL for the board's PCI devices: the configuration read
// answers from the board's configuration space (the interrupt line among
// it); every other member answers EFI_UNSUPPORTED.
#include "platform/efi/status.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/platform/platform_interfaces.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/machine/machine.h"

namespace sim::fw {

namespace {

using devices::PciConfigSpace;

// Lets a driver read a device's configuration registers through an interface whose address tells
// which device is meant. PciRead looks up the location behind This, splits the width into item
// size and kind, checks the range, and then assembles the items byte by byte through ConfigByte.
// The other members only open a ServiceCall under their own name and refuse. PciIoMembers gathers
// them all into a struct that is returned by value and has to be stored before use.
constexpr unsigned kBitsPerByte = 8;
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kDwordOffsetMask = 3;
// The width enumeration: bits 1:0 give the item size as a power of two,
// the rest the kind (plain, FIFO: one address, fill: one buffer item).
constexpr uint32_t kWidthSizeMask = 3;
// For example, width 5 splits into size bits 1, meaning 2-byte items, and kind 1, meaning FIFO.
constexpr uint32_t kWidthKindShift = 2;
constexpr uint32_t kKindFifo = 1;
constexpr uint32_t kKindFill = 2;

// The space is read in whole dwords, so the byte is cut out of the aligned one: offset 0x3D reads
// the dword at 0x3C and shifts it right by 8.
uint8_t ConfigByte(const PciConfigSpace& pci, chipset::PciLocation location, uint32_t offset) {
  uint32_t dword = pci.Read(PciConfigSpace::Key(location, offset & ~kDwordOffsetMask));
  return static_cast<uint8_t>((dword >> ((offset & kDwordOffsetMask) * kBitsPerByte)) & kByteMask);
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                          UINTN Count, VOID* Buffer) {
  Firmware::ServiceCall call("PciIo.Pci.Read");
  PlatformProtocols& protocols = PlatformProtocols::Current();
  // The lookup compares addresses, so a copy of the struct made by the caller is not recognised
  // and is refused.
  const chipset::PciLocation* location = protocols.PciIoLocation(This);
  // The width limit also keeps the kind within plain, FIFO and fill, the three that the code below
  // tells apart.
  if (location == nullptr || Buffer == nullptr || Width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  const uint32_t itemBytes = 1u << (Width & kWidthSizeMask);
  const uint32_t kind = Width >> kWidthKindShift;
  // Items must be naturally aligned: a 2-byte read at 0x3D is refused, while a 1-byte read there
  // passes.
  if (Offset % itemBytes != 0) return EFI_INVALID_PARAMETER;
  // The span counts configuration bytes and not buffer bytes. Eight 4-byte items span 32 bytes in
  // the plain and fill kinds, but 4 in the FIFO kind, which reads the same address each time.
  const uint64_t span = kind == kKindFifo ? itemBytes : uint64_t{itemBytes} * Count;
  // Added in 64 bits, so that an offset near the top of the 32-bit range cannot wrap round to a
  // small sum and pass.
  if (uint64_t{Offset} + span > PciConfigSpace::kFunctionBytes) return EFI_UNSUPPORTED;

  const PciConfigSpace& pci = protocols.firmware().machine().devices().pci;
  auto* out = static_cast<uint8_t*>(Buffer);
  for (UINTN item = 0; item < Count; ++item) {
    uint32_t address = Offset + (kind == kKindFifo ? 0 : static_cast<uint32_t>(item) * itemBytes);
    // A fill read advances through the registers but keeps writing the same buffer item, so the
    // last one read remains: four 2-byte items from 0x10 leave the value at 0x16.
    uint8_t* to = out + (kind == kKindFill ? 0 : item * itemBytes);
    // Bytes are stored lowest address first, which gives little-endian items and asks no alignment
    // of Buffer.
    for (uint32_t b = 0; b < itemBytes; ++b) to[b] = ConfigByte(pci, *location, address + b);
  }
  return EFI_SUCCESS;
}

// This member and the other refusing ones leave their output arguments unwritten, so a caller must
// check the status before using any of them.
EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64,
                          UINT64, UINT64*) {
  Firmware::ServiceCall call("PciIo.PollMem");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64,
                         UINT64, UINT64*) {
  Firmware::ServiceCall call("PciIo.PollIo");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  Firmware::ServiceCall call("PciIo.Mem.Read");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  Firmware::ServiceCall call("PciIo.Mem.Write");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  Firmware::ServiceCall call("PciIo.Io.Read");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  Firmware::ServiceCall call("PciIo.Io.Write");
  return EFI_UNSUPPORTED;
}
// Drivers cannot change the configuration space through this interface; the interrupt lines are
// put there by PlatformProtocols::Start.
EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID*) {
  Firmware::ServiceCall call("PciIo.Pci.Write");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64,
                          UINTN) {
  Firmware::ServiceCall call("PciIo.CopyMem");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION, VOID*, UINTN*,
                      EFI_PHYSICAL_ADDRESS*, VOID**) {
  Firmware::ServiceCall call("PciIo.Map");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL*, VOID*) {
  Firmware::ServiceCall call("PciIo.Unmap");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID**,
                                 UINT64) {
  Firmware::ServiceCall call("PciIo.AllocateBuffer");
  return EFI_UNSUPPORTED;
}
// There is nothing to release, since AllocateBuffer never hands out a buffer.
EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL*, UINTN, VOID*) {
  Firmware::ServiceCall call("PciIo.FreeBuffer");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL*) {
  Firmware::ServiceCall call("PciIo.Flush");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL*, UINTN*, UINTN*, UINTN*, UINTN*) {
  Firmware::ServiceCall call("PciIo.GetLocation");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64, UINT64*) {
  Firmware::ServiceCall call("PciIo.Attributes");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, VOID**) {
  Firmware::ServiceCall call("PciIo.GetBarAttributes");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL*, UINT64, UINT8, UINT64*, UINT64*) {
  Firmware::ServiceCall call("PciIo.SetBarAttributes");
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_PCI_IO_PROTOCOL PciIoMembers() {
  // Value-initialised, so a member that is not assigned below is null and not indeterminate.
  EFI_PCI_IO_PROTOCOL members{};
  members.PollMem = PollMem;
  members.PollIo = PollIo;
  members.Mem = {.Read = MemRead, .Write = MemWrite};
  members.Io = {.Read = IoRead, .Write = IoWrite};
  members.Pci = {.Read = PciRead, .Write = PciWrite};
  members.CopyMem = CopyMem;
  members.Map = Map;
  members.Unmap = Unmap;
  members.AllocateBuffer = AllocateBuffer;
  members.FreeBuffer = FreeBuffer;
  members.Flush = Flush;
  members.GetLocation = GetLocation;
  members.Attributes = Attributes;
  members.GetBarAttributes = GetBarAttributes;
  members.SetBarAttributes = SetBarAttributes;
  // A size of 0 goes with the null image: the device offers no option ROM.
  members.RomSize = 0;
  members.RomImage = nullptr;
  return members;
}

}  // namespace sim::fw
