// EFI_PCI_IO_PROTOCOL: a PCI function's I/O, memory and configuration
// access, DMA mapping and attributes, in the published member order. The
// driver uses only the configuration read (Pci.Read).
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/memory.h"
#include "platform/efi/types.h"

// Describes the table through which a driver reaches one PCI function, published under this GUID.
// Memory and I/O accesses name a BAR and an offset within it, whereas configuration accesses take
// only an offset, so they use a separate function type. DMA runs through paired calls:
// AllocateBuffer with FreeBuffer, and Map with Unmap, where Map yields the address to give the
// device. Nested Read/Write pairs sit inline in the table, so they count toward the byte offsets
// checked at the end.
inline constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

struct EFI_PCI_IO_PROTOCOL;

// The low two bits give the item size as a power of two and the higher bits the access style.
// EfiPciIoWidthFifoUint32 is 6: 6 & 3 = 2, so items are 1 << 2 = 4 bytes, the same as
// EfiPciIoWidthUint32.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
  // In the Fifo widths the device address stays put while the buffer advances, as needed to drain
  // a data port.
  EfiPciIoWidthFifoUint8 = 4,
  EfiPciIoWidthFifoUint16 = 5,
  EfiPciIoWidthFifoUint32 = 6,
  EfiPciIoWidthFifoUint64 = 7,
  // In the Fill widths the buffer stays put while the device address advances, so one item is
  // repeated Count times.
  EfiPciIoWidthFillUint8 = 8,
  EfiPciIoWidthFillUint16 = 9,
  EfiPciIoWidthFillUint32 = 10,
  EfiPciIoWidthFillUint64 = 11,
  EfiPciIoWidthMaximum = 12,
};

// Directions are seen from the device: a bus master read takes data out of system memory, so it is
// used to send data to the device.
enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead = 0,
  EfiPciIoOperationBusMasterWrite = 1,
  // Both processor and device access the memory while it is mapped, which calls for a buffer
  // obtained from AllocateBuffer.
  EfiPciIoOperationBusMasterCommonBuffer = 2,
  EfiPciIoOperationMaximum = 3,
};

// Picks what the single Attributes service does with its attribute mask.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet = 0,
  // Replaces the whole set, so attributes missing from the mask are turned off; Enable and Disable
  // touch only the bits given.
  EfiPciIoAttributeOperationSet = 1,
  EfiPciIoAttributeOperationEnable = 2,
  EfiPciIoAttributeOperationDisable = 3,
  // Asks which attributes the function can support, not which are on; like Get, it answers through
  // Result.
  EfiPciIoAttributeOperationSupported = 4,
  EfiPciIoAttributeOperationMaximum = 5,
};

using EFI_PCI_IO_PROTOCOL_POLL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                            EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                                            UINT64 Offset, UINT64 Mask, UINT64 Value,
                                                            UINT64 Delay, UINT64* Result);
using EFI_PCI_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                                       UINT64 Offset, UINTN Count, VOID* Buffer);
// Offset is the configuration-space byte offset; Count items of Width each.
using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                                       UINTN Count, VOID* Buffer);
using EFI_PCI_IO_PROTOCOL_COPY_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                         EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                                                         UINT64 DestOffset, UINT8 SrcBarIndex,
                                                         UINT64 SrcOffset, UINTN Count);
using EFI_PCI_IO_PROTOCOL_MAP = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                    EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                                                    VOID* HostAddress, UINTN* NumberOfBytes,
                                                    EFI_PHYSICAL_ADDRESS* DeviceAddress, VOID** Mapping);
using EFI_PCI_IO_PROTOCOL_UNMAP = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, VOID* Mapping);
using EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                                EFI_ALLOCATE_TYPE Type,
                                                                EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                                VOID** HostAddress, UINT64 Attributes);
using EFI_PCI_IO_PROTOCOL_FREE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages,
                                                            VOID* HostAddress);
using EFI_PCI_IO_PROTOCOL_FLUSH = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This);
using EFI_PCI_IO_PROTOCOL_GET_LOCATION = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber,
                                                             UINTN* BusNumber, UINTN* DeviceNumber,
                                                             UINTN* FunctionNumber);
using EFI_PCI_IO_PROTOCOL_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           UINT64 Attributes, UINT64* Result);
using EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex,
                                                                   UINT64* Supports, VOID** Resources);
using EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                                   UINT64 Attributes, UINT8 BarIndex,
                                                                   UINT64* Offset, UINT64* Length);

// One pair serves both Mem and Io, since the two take the same arguments and differ only in the
// space they reach.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

// Its functions have no BAR index and a 32-bit offset, so they cannot be swapped with the memory
// and I/O ones.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  // Repeats a read until the value ANDed with Mask equals Value or Delay, counted in 100 ns units,
  // runs out. A Delay of 10,000 allows 1 ms.
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  // Count is in items, not bytes, so Buffer must hold Count times the item size. Reading one
  // EfiPciIoWidthUint16 item at offset 0 fetches the two-byte vendor ID.
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM CopyMem;
  // NumberOfBytes is updated to the length actually mapped, which may be less than asked, so a
  // long transfer may need several rounds. The device must be given DeviceAddress, which need not
  // equal HostAddress.
  EFI_PCI_IO_PROTOCOL_MAP Map;
  // Takes the Mapping value from Map, not an address. Call it once the transfer ends: for a bus
  // master write, the data may reach the host buffer only then.
  EFI_PCI_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  // Needs the same page count that was passed to AllocateBuffer, and any mapping of the buffer
  // should be undone first.
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  // Pushes posted writes from the PCI bridges to system memory, so the processor sees what the
  // device wrote.
  EFI_PCI_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES GetBarAttributes;
  // The attributes come before the BAR index here, unlike in GetBarAttributes, where BarIndex
  // directly follows This. Offset and Length are pointers because the service may write back the
  // range it really used.
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES SetBarAttributes;
  UINT64 RomSize;
  // Points to the option ROM image in memory; RomSize gives its length in bytes.
  VOID* RomImage;
};

// A narrower enum would change how these values are passed across the binary interface.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_WIDTH) == 4 && sizeof(EFI_PCI_IO_PROTOCOL_OPERATION) == 4 &&
                  sizeof(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION) == 4,
              "enums are 32-bit");
// Eighteen function pointers, counting both halves of Mem, Io and Pci, take 144 bytes; RomSize and
// RomImage add 16.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160, "published size");
// Adding the offset of Write inside the nested pair to that of Pci, 48 + 8 = 56, confirms that
// Read comes first, so a configuration read cannot land on the write entry.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 16 && offsetof(EFI_PCI_IO_PROTOCOL, Io) == 32 &&
                  offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48 &&
                  offsetof(EFI_PCI_IO_PROTOCOL, Pci) + offsetof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS, Write) ==
                      56 &&
                  offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 64 &&
                  offsetof(EFI_PCI_IO_PROTOCOL, Flush) == 104 &&
                  offsetof(EFI_PCI_IO_PROTOCOL, SetBarAttributes) == 136 &&
                  offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144 &&
                  offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 152,
              "published offsets; the configuration read is at byte 48");
