// The legacy 8259 service: module state, the protocol members, the
// controller initialisation sequence and the constructor-chain steps.
#include "interrupts/legacy_8259.h"

#include "lib/library_tables.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/efi/protocols/pci_io.h"

// Drives the cascaded pair of 8259 interrupt controllers and publishes that control as a protocol.
// Memory holds one mask word and one edge/level word per mode; the members that change them update
// memory first, then write the current mode's pair to the ports. Questions about masks and vectors
// are answered from this recorded state, not from the hardware. Legacy8259Constructor sets the
// starting point: it programs the vector bases, masks every line and installs this table on the
// image's handle.
constinit EFI_LEGACY_8259_PROTOCOL mLegacy8259Protocol = {
    .SetVectorBase = Legacy8259SetVectorBase,
    .GetMask = Legacy8259GetMask,
    .SetMask = Legacy8259SetMask,
    .SetMode = Legacy8259SetMode,
    .GetVector = Legacy8259GetVector,
    .EnableIrq = Legacy8259EnableIrq,
    .DisableIrq = Legacy8259DisableIrq,
    .GetInterruptLine = Legacy8259GetInterruptLine,
    .EndOfInterrupt = Legacy8259EndOfInterrupt,
};

namespace {

namespace port = chipset::port;
namespace pic = chipset::pic;

constexpr unsigned kBitsPerByte = 8;
constexpr UINT16 kByteMask = 0xFF;

// The PCI configuration register the enumeration stores a function's IRQ in.
constexpr UINT32 kPciInterruptLineRegister = 0x3C;

// The start-up programming: vector bases, and protected mode with every line
// masked and edge-triggered (also the words the image starts with).
constexpr UINT8 kStartupMasterBase = 0x58;
constexpr UINT8 kStartupSlaveBase = 0x70;
constexpr UINT16 kAllLinesMasked = 0xFFFF;
constexpr UINT16 kAllLinesEdgeTriggered = 0x0000;
// One configuration item is read.
constexpr UINTN kInterruptLineItems = 1;

UINT8 LowByte(UINT16 word) {
  return static_cast<UINT8>(word & kByteMask);
}
UINT8 HighByte(UINT16 word) {
  return static_cast<UINT8>(word >> kBitsPerByte);
}
// Bits 0-7 belong to the first controller and 8-15 to the second: IRQ 10 gives 0x0400, whose high
// byte 0x04 goes to the second. Callers check the range before shifting.
UINT16 IrqBit(EFI_8259_IRQ irq) {
  return static_cast<UINT16>(1u << irq);
}
bool IsValidIrq(EFI_8259_IRQ irq) {
  return irq < Efi8259IrqMax;
}
bool IsSlaveIrq(EFI_8259_IRQ irq) {
  return irq >= pic::kLinesPerController;
}

// ICW1-ICW4 on one controller; the mask it leaves is the sequence's own.
void InitializeController(UINT16 commandPort, UINT16 dataPort, UINT8 vectorBase, UINT8 icw3) {
  // ICW1 on the command port restarts the controller, which then takes the following data-port
  // writes as ICW2, ICW3 and ICW4 purely by their order, so these four writes must stay in
  // sequence.
  cpu::Out8(commandPort, pic::kIcw1CascadeEdgeWithIcw4);
  cpu::Out8(dataPort, vectorBase);
  cpu::Out8(dataPort, icw3);
  cpu::Out8(dataPort, pic::kIcw4X86NormalEoi);
}

// The current mode's mask and edge/level words, always all four bytes.
void WriteCurrentSettings() {
  // A mask of 0xFFFB, for example, sends 0xFB to the first controller and 0xFF to the second.
  const UINT16 mask = mLegacy8259Mask[mLegacy8259Mode];
  const UINT16 edgeLevel = mLegacy8259EdgeLevel[mLegacy8259Mode];
  cpu::Out8(port::kPic1Data, LowByte(mask));
  cpu::Out8(port::kPic2Data, HighByte(mask));
  cpu::Out8(port::kElcr1, LowByte(edgeLevel));
  cpu::Out8(port::kElcr2, HighByte(edgeLevel));
}

}  // namespace

// The image starts in protected mode with every line masked and
// edge-triggered in both modes, and no base programmed.
constinit UINT8 mLegacy8259Mode = Efi8259ProtectedMode;
// Indexed by mode; a set bit masks its line. The word of the mode not in force waits here until
// SetMode selects it.
constinit UINT16 mLegacy8259Mask[Efi8259MaxMode] = {kAllLinesMasked, kAllLinesMasked};
constinit UINT16 mLegacy8259EdgeLevel[Efi8259MaxMode] = {kAllLinesEdgeTriggered, kAllLinesEdgeTriggered};
constinit UINT8 mMasterBase = 0;
constinit UINT8 mSlaveBase = 0;

// Each controller is reinitialised only when its base differs from the recorded one, so repeating
// a call touches no port. The 8259 supplies the low three vector bits itself, so bases are
// multiples of 8.
EFI_STATUS EFIAPI Legacy8259SetVectorBase(EFI_LEGACY_8259_PROTOCOL*, UINT8 MasterBase, UINT8 SlaveBase) {
  if (MasterBase != mMasterBase) {
    InitializeController(port::kPic1Command, port::kPic1Data, MasterBase, pic::kIcw3MasterSlaveLines);
    mMasterBase = MasterBase;
  }
  if (SlaveBase != mSlaveBase) {
    InitializeController(port::kPic2Command, port::kPic2Data, SlaveBase, pic::kIcw3SlaveIdentity);
    mSlaveBase = SlaveBase;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Legacy8259GetMask(EFI_LEGACY_8259_PROTOCOL*, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                                    UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel) {
  if (LegacyMask != nullptr) *LegacyMask = mLegacy8259Mask[Efi8259LegacyMode];
  if (LegacyEdgeLevel != nullptr) *LegacyEdgeLevel = mLegacy8259EdgeLevel[Efi8259LegacyMode];
  if (ProtectedMask != nullptr) *ProtectedMask = mLegacy8259Mask[Efi8259ProtectedMode];
  if (ProtectedEdgeLevel != nullptr) *ProtectedEdgeLevel = mLegacy8259EdgeLevel[Efi8259ProtectedMode];
  return EFI_SUCCESS;
}

// Null pointers leave their words unchanged. Words for either mode can be stored, but only the
// current mode's pair reaches the ports.
EFI_STATUS EFIAPI Legacy8259SetMask(EFI_LEGACY_8259_PROTOCOL*, const UINT16* LegacyMask,
                                    const UINT16* LegacyEdgeLevel, const UINT16* ProtectedMask,
                                    const UINT16* ProtectedEdgeLevel) {
  if (LegacyMask != nullptr) mLegacy8259Mask[Efi8259LegacyMode] = *LegacyMask;
  if (LegacyEdgeLevel != nullptr) mLegacy8259EdgeLevel[Efi8259LegacyMode] = *LegacyEdgeLevel;
  if (ProtectedMask != nullptr) mLegacy8259Mask[Efi8259ProtectedMode] = *ProtectedMask;
  if (ProtectedEdgeLevel != nullptr) mLegacy8259EdgeLevel[Efi8259ProtectedMode] = *ProtectedEdgeLevel;
  WriteCurrentSettings();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Legacy8259SetMode(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_MODE Mode, const UINT16* Mask,
                                    const UINT16* EdgeLevel) {
  if (Mode >= Efi8259MaxMode) return EFI_INVALID_PARAMETER;
  // Recorded before the write below, which picks its words by this mode. The check above keeps it
  // within the two-entry arrays.
  mLegacy8259Mode = static_cast<UINT8>(Mode);
  if (Mask != nullptr) mLegacy8259Mask[Mode] = *Mask;
  if (EdgeLevel != nullptr) mLegacy8259EdgeLevel[Mode] = *EdgeLevel;
  WriteCurrentSettings();
  return EFI_SUCCESS;
}

// With the start-up bases, IRQ 1 gives 0x58 + 1 = 0x59 and IRQ 12 gives 0x70 + (12 - 8) = 0x74.
EFI_STATUS EFIAPI Legacy8259GetVector(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq, UINT8* Vector) {
  if (!IsValidIrq(Irq)) return EFI_INVALID_PARAMETER;
  *Vector = IsSlaveIrq(Irq) ? static_cast<UINT8>(mSlaveBase + (Irq - pic::kLinesPerController))
                            : static_cast<UINT8>(mMasterBase + Irq);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Legacy8259EnableIrq(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq, BOOLEAN LevelTriggered) {
  if (!IsValidIrq(Irq)) return EFI_INVALID_PARAMETER;
  const UINT16 bit = IrqBit(Irq);
  // Clearing the bit unmasks the line: IRQ 4 turns 0xFFFF into 0xFFEF. Level triggering then sets
  // the same bit, 0x0010, in the edge/level word.
  mLegacy8259Mask[mLegacy8259Mode] = static_cast<UINT16>(mLegacy8259Mask[mLegacy8259Mode] & ~bit);
  UINT16& edgeLevel = mLegacy8259EdgeLevel[mLegacy8259Mode];
  edgeLevel = static_cast<UINT16>(LevelTriggered ? (edgeLevel | bit) : (edgeLevel & ~bit));
  WriteCurrentSettings();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Legacy8259DisableIrq(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq) {
  if (!IsValidIrq(Irq)) return EFI_INVALID_PARAMETER;
  // The edge/level bit keeps its value; only the mask changes.
  mLegacy8259Mask[mLegacy8259Mode] = static_cast<UINT16>(mLegacy8259Mask[mLegacy8259Mode] | IrqBit(Irq));
  WriteCurrentSettings();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Legacy8259GetInterruptLine(EFI_LEGACY_8259_PROTOCOL*, EFI_HANDLE PciHandle, UINT8* Vector) {
  VOID* interface = nullptr;
  // A handle without PCI I/O is reported as a bad argument, whatever status the lookup gave.
  if (EFI_ERROR(
          mLibraryTables.BootServices->HandleProtocol(PciHandle, &EFI_PCI_IO_PROTOCOL_GUID, &interface))) {
    return EFI_INVALID_PARAMETER;
  }
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
  // The line register holds what the enumeration assigned; the read's own
  // status tells nothing more.
  pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, kPciInterruptLineRegister, kInterruptLineItems, Vector);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Legacy8259EndOfInterrupt(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq) {
  if (!IsValidIrq(Irq)) return EFI_INVALID_PARAMETER;
  // A second-controller interrupt arrives through the first one's cascade input, so both hold it
  // in service and both need the command. The command names no line; Irq only decides which
  // controllers receive it.
  if (IsSlaveIrq(Irq)) cpu::Out8(port::kPic2Command, pic::kNonSpecificEoiCommand);
  cpu::Out8(port::kPic1Command, pic::kNonSpecificEoiCommand);
  return EFI_SUCCESS;
}

void Legacy8259Constructor(EFI_HANDLE ImageHandle) {
  // The recorded bases are still 0, so both controllers are programmed.
  Legacy8259SetVectorBase(nullptr, kStartupMasterBase, kStartupSlaveBase);
  const UINT16 mask = kAllLinesMasked;
  const UINT16 edgeLevel = kAllLinesEdgeTriggered;
  // Comes after the bases because ICW1 clears a controller's mask register; masks written earlier
  // would be lost.
  Legacy8259SetMode(nullptr, Efi8259ProtectedMode, &mask, &edgeLevel);

  // The call takes the handle by address, and a non-null one receives the protocol instead of a
  // new handle being made.
  EFI_HANDLE handle = ImageHandle;
  mLibraryTables.BootServices->InstallMultipleProtocolInterfaces(&handle, &EFI_LEGACY_8259_PROTOCOL_GUID,
                                                                 &mLegacy8259Protocol, nullptr);
}
