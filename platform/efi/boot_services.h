// EFI_BOOT_SERVICES: every service as a typed EFIAPI function pointer, in the
// published member order, so the table is the one a firmware written in C
// hands over. Input GUIDs, names and buffers are const: the layout is unchanged.
#pragma once

#include "platform/efi/event.h"
#include "platform/efi/guid.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/device_path.h"
#include "platform/efi/table_header.h"
#include "platform/efi/types.h"

// Describes the firmware's boot services table so that a call through one of its members reaches
// the intended service with the intended calling convention. The pointer types fix each service's
// parameters, the structure lays those pointers out behind the common table header, and the
// assertions at the end pin each slot to its byte offset. The firmware fills the table, so member
// order and size are a binary contract: a member moved or dropped would send calls to a different
// service. The enums and attribute bits are argument values for the services that locate, install
// and open protocols.
enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE = 0,
};

// Selects which arguments of a handle search count: AllHandles ignores both protocol and key,
// ByRegisterNotify uses the key from RegisterProtocolNotify, and ByProtocol uses the GUID.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

// Attributes of OpenProtocol.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x00000001;
// An open of this kind need not be closed, and the caller is not told when the interface is
// uninstalled.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;
// Asks only whether the protocol is present; no interface pointer is returned.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x00000004;
// Used by a bus driver to record that a child controller depends on its parent's protocol.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x00000008;
// Claims the interface for one driver; while the claim stands, another agent's open with this
// attribute is refused.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x00000010;
// May be combined with BY_DRIVER (0x10 | 0x20 = 0x30); the firmware first tries to disconnect a
// driver that holds the interface.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x00000020;

// One record of who has a protocol open. OpenProtocolInformation returns an array of these in pool
// memory, which the caller must release with FreePool.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  // Repeated opens with the same agent, controller and attributes raise this count instead of
  // adding an entry.
  UINT32 OpenCount;
};

// The text reads in memory order: the lowest byte, 0x42 ('B'), is stored first on a little-endian
// processor.
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544F4F42ULL;  // "BOOTSERV"

// Task priority.
using EFI_RAISE_TPL = EFI_TPL(EFIAPI*)(EFI_TPL NewTpl);
using EFI_RESTORE_TPL = VOID(EFIAPI*)(EFI_TPL OldTpl);

// Memory.
using EFI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI*)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
using EFI_FREE_PAGES = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_GET_MEMORY_MAP = EFI_STATUS(EFIAPI*)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                                               UINTN* MapKey, UINTN* DescriptorSize,
                                               UINT32* DescriptorVersion);
using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI*)(VOID* Buffer);

// Events and timers.
using EFI_CREATE_EVENT = EFI_STATUS(EFIAPI*)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID* NotifyContext, EFI_EVENT* Event);
using EFI_SET_TIMER = EFI_STATUS(EFIAPI*)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
using EFI_WAIT_FOR_EVENT = EFI_STATUS(EFIAPI*)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
using EFI_SIGNAL_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CLOSE_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CHECK_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CREATE_EVENT_EX = EFI_STATUS(EFIAPI*)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction, const VOID* NotifyContext,
                                                const EFI_GUID* EventGroup, EFI_EVENT* Event);

// Protocol handlers.
using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);
using EFI_REINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                             VOID* OldInterface, VOID* NewInterface);
using EFI_UNINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                             VOID* Interface);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                VOID** Interface);
using EFI_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, EFI_EVENT Event,
                                                         VOID** Registration);
using EFI_LOCATE_HANDLE = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                              VOID* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
using EFI_LOCATE_DEVICE_PATH = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol,
                                                   EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_HANDLE* Device);
using EFI_INSTALL_CONFIGURATION_TABLE = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, VOID* Table);

// Images.
using EFI_IMAGE_LOAD = EFI_STATUS(EFIAPI*)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE* ImageHandle);
using EFI_IMAGE_START = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
using EFI_EXIT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16* ExitData);
using EFI_IMAGE_UNLOAD = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle);
using EFI_EXIT_BOOT_SERVICES = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN MapKey);

// Miscellaneous.
using EFI_GET_NEXT_MONOTONIC_COUNT = EFI_STATUS(EFIAPI*)(UINT64* Count);
using EFI_STALL = EFI_STATUS(EFIAPI*)(UINTN Microseconds);
using EFI_SET_WATCHDOG_TIMER = EFI_STATUS(EFIAPI*)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   const CHAR16* WatchdogData);

// Driver model.
using EFI_CONNECT_CONTROLLER = EFI_STATUS(EFIAPI*)(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath,
                                                   BOOLEAN Recursive);
using EFI_DISCONNECT_CONTROLLER = EFI_STATUS(EFIAPI*)(EFI_HANDLE ControllerHandle,
                                                      EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);

// Open and close protocol.
using EFI_OPEN_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                              UINT32 Attributes);
using EFI_CLOSE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
using EFI_OPEN_PROTOCOL_INFORMATION = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                                          UINTN* EntryCount);

// Library.
using EFI_PROTOCOLS_PER_HANDLE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                                     UINTN* ProtocolBufferCount);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     const EFI_GUID* Protocol, VOID* SearchKey,
                                                     UINTN* NoHandles, EFI_HANDLE** Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, VOID* Registration,
                                                VOID** Interface);
// The variadics take (const EFI_GUID*, VOID*) pairs ended by a null GUID pointer.
using EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle, ...);
using EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, ...);

// CRC and memory.
using EFI_CALCULATE_CRC32 = EFI_STATUS(EFIAPI*)(const VOID* Data, UINTN DataSize, UINT32* Crc32);
using EFI_COPY_MEM = VOID(EFIAPI*)(VOID* Destination, const VOID* Source, UINTN Length);
using EFI_SET_MEM = VOID(EFIAPI*)(VOID* Buffer, UINTN Size, UINT8 Value);

// The firmware owns this table and callers only read it. After ExitBootServices succeeds, its
// services must no longer be called, so anything needed later has to be fetched or allocated
// before then.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Returns the previous level, which the caller must hand to RestoreTPL. The new level must not
  // be below the current one, and nested raises are undone in reverse order.
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  // Counts 4 KB pages, so 5000 bytes need 2. Memory is read as well as written: with
  // AllocateMaxAddress it holds the highest acceptable address on entry, so it must be set before
  // the call.
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  // A buffer that is too small fails but reports the size needed. Step through the result by the
  // returned DescriptorSize, not by sizeof, because the firmware's descriptors may be larger.
  EFI_GET_MEMORY_MAP GetMemoryMap;
  // The contents of a new buffer are undefined, so clear it where zeros matter.
  EFI_ALLOCATE_POOL AllocatePool;
  // Takes the exact pointer AllocatePool returned; memory from AllocatePages goes back through
  // FreePages instead.
  EFI_FREE_POOL FreePool;

  EFI_CREATE_EVENT CreateEvent;
  // TriggerTime is in units of 100 ns, so 10,000,000 means one second.
  EFI_SET_TIMER SetTimer;
  // Works only at TPL_APPLICATION; code running at a raised level has to poll with CheckEvent.
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;

  // Handle is read and written: a null handle makes the firmware create a new one and store it
  // there, while an existing handle gains the protocol.
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Keeps the slot at byte 160. Without it each later service would sit 8 bytes early, and a call
  // to LocateProtocol (320) would fetch the pointer at 312, which is LocateHandleBuffer.
  VOID* Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  // BufferSize is in bytes, not handles: three handles need 24. If the buffer is too small, the
  // call fails and writes back the required size.
  EFI_LOCATE_HANDLE LocateHandle;
  // Moves the caller's DevicePath pointer on to the part that was not matched, so pass a copy if
  // the start is still needed.
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  // The table stores the pointer, not the data, so the memory must outlive the call. A null Table
  // removes the entry for that GUID.
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  // MapKey must come from the latest GetMemoryMap call. An allocation in between can change the
  // map and make the key stale, in which case the call fails and the map must be read again.
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  // Busy-waits for the given microseconds, so 1000 holds the processor for a millisecond.
  EFI_STALL Stall;
  // Timeout is in seconds, and zero turns the watchdog off.
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;

  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  // Allocates the handle array itself, unlike LocateHandle; the caller frees it with FreePool.
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  // Returns the first matching interface only; use LocateHandleBuffer where several instances may
  // exist.
  EFI_LOCATE_PROTOCOL LocateProtocol;
  // The compiler cannot check these arguments, and a missing null terminator makes the firmware
  // read past the list. If one installation fails, those already made by the same call are undone.
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  EFI_CALCULATE_CRC32 CalculateCrc32;
  // Source and destination may overlap.
  EFI_COPY_MEM CopyMem;
  // Takes the size before the value, the reverse of the C library's memset.
  EFI_SET_MEM SetMem;
  // With a null EventGroup this behaves like CreateEvent; otherwise the event is signalled
  // together with the others in its group.
  EFI_CREATE_EVENT_EX CreateEventEx;
};

// The fixed UINT32 base keeps arguments at the width the firmware expects.
static_assert(sizeof(EFI_INTERFACE_TYPE) == 4 && sizeof(EFI_LOCATE_SEARCH_TYPE) == 4, "enums are 32-bit");
// Two 8-byte handles and two 4-byte fields fill 24 bytes without padding.
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24, "published size");
// 24 + 44 * 8 = 376, with the reserved slot counted among the 44.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "24-byte header and 44 services");
// The first service directly follows the header, and each further slot adds 8 bytes. The total
// size alone would not reveal two swapped members, hence these checks by name.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24 && offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 32 &&
                  offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40 &&
                  offsetof(EFI_BOOT_SERVICES, FreePages) == 48 &&
                  offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 56 &&
                  offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64 &&
                  offsetof(EFI_BOOT_SERVICES, FreePool) == 72,
              "task priority and memory services");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80 && offsetof(EFI_BOOT_SERVICES, SetTimer) == 88 &&
                  offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 96 &&
                  offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104 &&
                  offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112 &&
                  offsetof(EFI_BOOT_SERVICES, CheckEvent) == 120,
              "event services");
// Includes the reserved slot, whose loss would shift everything from RegisterProtocolNotify
// onwards.
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128 &&
                  offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 136 &&
                  offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 144 &&
                  offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152 &&
                  offsetof(EFI_BOOT_SERVICES, Reserved) == 160 &&
                  offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168 &&
                  offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176 &&
                  offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 184 &&
                  offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192,
              "protocol handler services");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200 &&
                  offsetof(EFI_BOOT_SERVICES, StartImage) == 208 &&
                  offsetof(EFI_BOOT_SERVICES, Exit) == 216 &&
                  offsetof(EFI_BOOT_SERVICES, UnloadImage) == 224 &&
                  offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 232,
              "image services");
static_assert(offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount) == 240 &&
                  offsetof(EFI_BOOT_SERVICES, Stall) == 248 &&
                  offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 256 &&
                  offsetof(EFI_BOOT_SERVICES, ConnectController) == 264 &&
                  offsetof(EFI_BOOT_SERVICES, DisconnectController) == 272 &&
                  offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280 &&
                  offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 288 &&
                  offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation) == 296,
              "miscellaneous, driver-model and open-protocol services");
// CreateEventEx at 368 is the last slot: 368 + 8 gives the asserted 376 bytes.
static_assert(offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 304 &&
                  offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312 &&
                  offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320 &&
                  offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 328 &&
                  offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 336 &&
                  offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344 &&
                  offsetof(EFI_BOOT_SERVICES, CopyMem) == 352 && offsetof(EFI_BOOT_SERVICES, SetMem) == 360 &&
                  offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368,
              "library, memory and event-group services");
