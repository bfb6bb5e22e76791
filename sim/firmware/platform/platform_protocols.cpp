// The platform-protocols component: the board's PCD entries and PCI
// interrupt lines, the installation of the protocols the board has at start,
// and the records every protocol keeps.
#include "sim/firmware/platform/platform_protocols.h"

#include "platform/efi/protocols/s3_save_state.h"
#include "platform/efi/protocols/smm_ready_to_lock.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/platform/platform_interfaces.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/machine/machine.h"

namespace sim::fw {

namespace {
// Holds the state behind the protocol tables: the PCD entries, the PCI I/O instances, and the
// lists of installations and PCD accesses. The constructor loads the entries, and Start writes the
// interrupt lines before it installs anything, so a driver that finds an interface also finds its
// line set. Every installation goes through InstallNamed, which records it. The static protocol
// functions come back here through Current, and PciIoLocation turns an interface address into a
// device.
constexpr uint32_t kInterruptLineMask = 0xFF;
constexpr unsigned kEntryBits = sizeof(uint64_t) * 8;  // every entry is stored as 64 bits

// Widths of 64 and more are handled apart because shifting a 64-bit value by 64 is undefined. A
// width of 8 turns 0x1234 into 0x34.
uint64_t Truncate(uint64_t value, unsigned widthBits) {
  return widthBits >= kEntryBits ? value : value & ((uint64_t{1} << widthBits) - 1);
}
}  // namespace

// A PCI I/O interface at its own address, and the device it serves.
struct PlatformProtocols::PciIoInstance {
  EFI_PCI_IO_PROTOCOL protocol;
  chipset::PciLocation location;
};

PlatformProtocols::PlatformProtocols(Firmware& firmware) : firmware_(firmware) {
  // The entries are copied, so later writes change pcd_ and not the board's configuration.
  for (const auto& [token, value] : firmware.config().pcd) pcd_[token] = value;
}

// Defined here, where PciIoInstance is a complete type, as destroying the owned instances
// requires.
PlatformProtocols::~PlatformProtocols() = default;

void PlatformProtocols::Install(EFI_BOOT_SERVICES&, EFI_RUNTIME_SERVICES&) {}

void PlatformProtocols::Start() {
  const PlatformProtocolsConfig& board = firmware_.config().protocols;
  devices::PciConfigSpace& pci = firmware_.machine().devices().pci;
  for (const PciIoDeviceConfig& device : board.pciIo) {
    chipset::PciLocation location{device.bus, device.device, device.function};
    uint32_t reg =
        pci.Peek(location, kPciInterruptLineRegister).value_or(devices::PciConfigSpace::kUnsetValue);
    pci.Set(location, kPciInterruptLineRegister, (reg & ~kInterruptLineMask) | device.interruptLine);
  }

  if (board.pcd) InstallNamed("PCD_PROTOCOL", PCD_PROTOCOL_GUID, PcdProtocolInterface());
  if (board.statusCode) {
    InstallNamed("EFI_STATUS_CODE_RUNTIME_PROTOCOL", EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID,
                 StatusCodeInterface());
  }
  if (board.debugPrint)
    InstallNamed("DEBUG_PRINT_PROTOCOL", DEBUG_PRINT_PROTOCOL_GUID, DebugPrintInterface());
  if (board.smmCommunication) {
    InstallNamed("EFI_SMM_COMMUNICATION_PROTOCOL", EFI_SMM_COMMUNICATION_PROTOCOL_GUID,
                 SmmCommunicationInterface());
  }
  if (board.s3SaveState) {
    InstallNamed("EFI_S3_SAVE_STATE_PROTOCOL", EFI_S3_SAVE_STATE_PROTOCOL_GUID, S3SaveStateInterface());
  }
  for (const PciIoDeviceConfig& device : board.pciIo) {
    auto instance = std::make_unique<PciIoInstance>();
    instance->protocol = PciIoMembers();
    instance->location = {device.bus, device.device, device.function};
    // Taken before the move, which leaves instance empty. The object itself stays where it is on
    // the heap, so the address remains valid even when pciIo_ grows.
    EFI_PCI_IO_PROTOCOL* interface = &instance->protocol;
    pciIo_.push_back(std::move(instance));
    InstallNamed("EFI_PCI_IO_PROTOCOL", EFI_PCI_IO_PROTOCOL_GUID, interface);
  }
  // Comes after the protocols above, so that whatever reacts to this event can already locate
  // them.
  if (board.readyToLock) InstallReadyToLock();
  for (const EFI_GUID& guid : board.installedAtStart) InstallNamed("platform protocol", guid, nullptr);
}

EFI_HANDLE PlatformProtocols::InstallReadyToLock() {
  // The protocol carries no interface: its installation is the event.
  return InstallNamed("EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL", EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr);
}

EFI_HANDLE PlatformProtocols::InstallNamed(const char* name, const EFI_GUID& guid, void* interface) {
  // Each call makes a new handle, which lets several PCI devices carry the same GUID side by side.
  EFI_HANDLE handle = firmware_.Get<ProtocolDatabase>().InstallOnNewHandle(guid, interface);
  installed_.push_back({name, guid, handle, interface});
  return handle;
}

PlatformProtocols& PlatformProtocols::Current() {
  return Firmware::Current().Get<PlatformProtocols>();
}

uint64_t PlatformProtocols::PcdGet(const char* member, UINTN token, unsigned widthBits) {
  // Uses find and not operator[], as a read must not define the token. A read of an undefined
  // token is still recorded, with value 0.
  auto it = pcd_.find(token);
  bool defined = it != pcd_.end();
  uint64_t value = defined ? Truncate(it->second, widthBits) : 0;
  pcdAccesses_.push_back({member, token, widthBits, value, defined});
  return value;
}

void PlatformProtocols::PcdSet(const char* member, UINTN token, unsigned widthBits, uint64_t value) {
  // Must be taken before the write below, which defines the token; the record tells whether it
  // existed earlier.
  bool defined = PcdDefined(token);
  value = Truncate(value, widthBits);
  // Replaces the whole entry and merges nothing: 0xAABBCCDD after an 8-bit write of 0x11 is 0x11.
  pcd_[token] = value;
  pcdAccesses_.push_back({member, token, widthBits, value, defined});
}

std::optional<UINTN> PlatformProtocols::PcdNextToken(UINTN token) const {
  // Finds the first token strictly above the given one, which itself need not exist; 0 can
  // therefore start a walk.
  auto it = pcd_.upper_bound(token);
  if (it == pcd_.end()) return std::nullopt;
  return it->first;
}

const chipset::PciLocation* PlatformProtocols::PciIoLocation(const EFI_PCI_IO_PROTOCOL* interface) const {
  for (const auto& instance : pciIo_) {
    if (&instance->protocol == interface) return &instance->location;
  }
  // Null means that the interface is not one of ours, which PciRead reports as
  // EFI_INVALID_PARAMETER.
  return nullptr;
}

std::unique_ptr<Component> MakePlatformProtocols(Firmware& firmware) {
  return std::make_unique<PlatformProtocols>(firmware);
}

}  // namespace sim::fw
