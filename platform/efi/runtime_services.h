// EFI_RUNTIME_SERVICES in the published member order, each service a typed
// EFIAPI function pointer, with the time, reset and capsule types the
// services take.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/memory.h"
#include "platform/efi/table_header.h"
#include "platform/efi/types.h"
#include "platform/efi/variable.h"

// Driver code reaches the firmware's clock, variables, reset and capsule update through the
// function pointers in EFI_RUNTIME_SERVICES, which lies at fixed offsets in memory the firmware
// owns. The structures before it are the arguments those pointers take, so they share the same
// binary contract. A call reads a slot by offset and jumps through it with the EFIAPI convention.
// The assertions at the end stop the build if an edit moves a member they check.
struct EFI_TIME {
  UINT16 Year;  // 1900-9999
  UINT8 Month;  // 1-12
  UINT8 Day;    // 1-31
  UINT8 Hour;   // 0-23
  UINT8 Minute;
  UINT8 Second;
  // Seven bytes precede this one, so it brings Nanosecond to its 4-byte boundary at 8. Pad2
  // likewise fills the last byte of the 16.
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;  // minutes from UTC, or EFI_UNSPECIFIED_TIMEZONE
  UINT8 Daylight;
  UINT8 Pad2;
};

// 2047 lies outside the range of real offsets, which is -1440 to 1440 minutes, so it cannot be
// mistaken for a time zone.
inline constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;
// This and the next constant are separate bits of EFI_TIME::Daylight and may both be set, giving
// 0x03.
inline constexpr UINT8 EFI_TIME_ADJUST_DAYLIGHT = 0x01;
inline constexpr UINT8 EFI_TIME_IN_DAYLIGHT = 0x02;

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  // One byte at offset 8, after which the 4-byte alignment rounds the structure from 9 up to 12.
  BOOLEAN SetsToZero;
};

// The fixed underlying type matters because QueryCapsuleCapabilities writes one of these through a
// pointer: both sides must agree that it is 4 bytes.
enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  EfiResetPlatformSpecific = 3,
};

struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  // The capsule's data starts HeaderSize bytes from the start of this structure, which may be more
  // than 28, so use this field rather than sizeof. CapsuleImageSize counts the header as well.
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};

// On a little-endian machine the low byte, 0x52 or 'R', comes first in memory, so the constant
// reads backwards here.
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544E5552ULL;  // "RUNTSERV"

// Time.
using EFI_GET_TIME = EFI_STATUS(EFIAPI*)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
using EFI_SET_TIME = EFI_STATUS(EFIAPI*)(const EFI_TIME* Time);
using EFI_GET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
using EFI_SET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN Enable, const EFI_TIME* Time);

// Virtual memory.
using EFI_SET_VIRTUAL_ADDRESS_MAP = EFI_STATUS(EFIAPI*)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion,
                                                        EFI_MEMORY_DESCRIPTOR* VirtualMap);
using EFI_CONVERT_POINTER = EFI_STATUS(EFIAPI*)(UINTN DebugDisposition, VOID** Address);

// Variables.
using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32* Attributes, UINTN* DataSize, VOID* Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS(EFIAPI*)(UINTN* VariableNameSize, CHAR16* VariableName,
                                                       EFI_GUID* VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const VOID* Data);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS(EFIAPI*)(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                                    UINT64* RemainingVariableStorageSize,
                                                    UINT64* MaximumVariableSize);

// Miscellaneous.
using EFI_GET_NEXT_HIGH_MONO_COUNT = EFI_STATUS(EFIAPI*)(UINT32* HighCount);
using EFI_RESET_SYSTEM = VOID(EFIAPI*)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       const VOID* ResetData);
using EFI_UPDATE_CAPSULE = EFI_STATUS(EFIAPI*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
using EFI_QUERY_CAPSULE_CAPABILITIES = EFI_STATUS(EFIAPI*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray,
                                                           UINTN CapsuleCount, UINT64* MaximumCapsuleSize,
                                                           EFI_RESET_TYPE* ResetType);

// The order of members is the interface: service n, counted from 0, sits at 24 + 8 * n.
// SetVariable is number 8, hence offset 88. Inserting or swapping a member makes later calls land
// in the wrong service.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;

  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  // Meant for use while SetVirtualAddressMap is switching the firmware to virtual addresses, when
  // runtime code converts the pointers it has kept.
  EFI_CONVERT_POINTER ConvertPointer;

  // DataSize goes in as the buffer's capacity and comes back as the variable's size. A buffer that
  // is too small yields EFI_BUFFER_TOO_SMALL with the needed size.
  EFI_GET_VARIABLE GetVariable;
  // Enumeration starts with an empty name, then passes each returned name and GUID back in until
  // the service reports EFI_NOT_FOUND.
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;

  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;

  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;

  // Comes last, apart from the other variable services. Placing it after SetVariable would push
  // GetNextHighMonotonicCount from 96 to 104 and shift the services behind it.
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};

static_assert(sizeof(EFI_TIME) == 16, "published size");
static_assert(offsetof(EFI_TIME, Nanosecond) == 8 && offsetof(EFI_TIME, TimeZone) == 12 &&
                  offsetof(EFI_TIME, Daylight) == 14,
              "published offsets");
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12 && offsetof(EFI_TIME_CAPABILITIES, SetsToZero) == 8,
              "published layout");
static_assert(sizeof(EFI_RESET_TYPE) == 4, "enums are 32-bit");
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28, "published size");
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136, "24-byte header and 14 services");
// The size check alone cannot see two pointers being swapped, since the total stays 136. These
// offsets pin each service to its slot.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24 &&
                  offsetof(EFI_RUNTIME_SERVICES, SetTime) == 32 &&
                  offsetof(EFI_RUNTIME_SERVICES, GetWakeupTime) == 40 &&
                  offsetof(EFI_RUNTIME_SERVICES, SetWakeupTime) == 48 &&
                  offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 56 &&
                  offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 64,
              "time and virtual-memory services");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72 &&
                  offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 80 &&
                  offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88 &&
                  offsetof(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount) == 96 &&
                  offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104 &&
                  offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule) == 112 &&
                  offsetof(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities) == 120 &&
                  offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128,
              "variable, reset and capsule services");
