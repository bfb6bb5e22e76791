// EFI_MP_SERVICES_PROTOCOL: counting the processors, running procedures on
// the application processors, switching the boot processor, in the published
// member order, with the processor information record it fills.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

// Describes the seven-entry table through which the boot processor counts, inspects and starts the
// other processors, published under this GUID. A processor is addressed by its number, an index
// from 0 up to the count GetNumberOfProcessors reports, and GetProcessorInfo turns that number
// into a record with the APIC ID, status bits and physical position. The startup services run a
// caller's procedure with a single untyped argument. Both the table and the record are binary
// layouts, pinned by the assertions at the end.
inline constexpr EFI_GUID EFI_MP_SERVICES_PROTOCOL_GUID = {
    0x3FDDA605, 0xA76E, 0x4F46, {0xAD, 0x29, 0x12, 0xF4, 0x53, 0x1B, 0x3D, 0x08}};

struct EFI_MP_SERVICES_PROTOCOL;

// StatusFlag bits of EFI_PROCESSOR_INFORMATION.
inline constexpr UINT32 PROCESSOR_AS_BSP_BIT = 0x00000001;
// Independent of the BSP bit: a StatusFlag of 0x3 is an enabled boot processor, 0x2 an enabled
// application processor.
inline constexpr UINT32 PROCESSOR_ENABLED_BIT = 0x00000002;
// Set means healthy, so a working, enabled application processor reads 0x2 + 0x4 = 0x6.
inline constexpr UINT32 PROCESSOR_HEALTH_STATUS_BIT = 0x00000004;

// Ends a FailedCpuList.
inline constexpr UINTN END_OF_CPU_LIST = 0xFFFFFFFF;

struct EFI_CPU_PHYSICAL_LOCATION {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
};

// Filled in by GetProcessorInfo in a buffer the caller owns.
struct EFI_PROCESSOR_INFORMATION {
  UINT64 ProcessorId;  // the local APIC ID
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
};

using EFI_AP_PROCEDURE = VOID(EFIAPI*)(VOID* ProcedureArgument);

using EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This,
                                                                     UINTN* NumberOfProcessors,
                                                                     UINTN* NumberOfEnabledProcessors);
using EFI_MP_SERVICES_GET_PROCESSOR_INFO = EFI_STATUS(EFIAPI*)(
    EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
using EFI_MP_SERVICES_STARTUP_ALL_APS = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This,
                                                            EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                                            EFI_EVENT WaitEvent, UINTN TimeoutInMicroSeconds,
                                                            VOID* ProcedureArgument, UINTN** FailedCpuList);
using EFI_MP_SERVICES_STARTUP_THIS_AP = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This,
                                                            EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                                            EFI_EVENT WaitEvent, UINTN TimeoutInMicroseconds,
                                                            VOID* ProcedureArgument, BOOLEAN* Finished);
using EFI_MP_SERVICES_SWITCH_BSP = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber,
                                                       BOOLEAN EnableOldBSP);
using EFI_MP_SERVICES_ENABLEDISABLEAP = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This,
                                                            UINTN ProcessorNumber, BOOLEAN EnableAP,
                                                            UINT32* HealthFlag);
using EFI_MP_SERVICES_WHOAMI = EFI_STATUS(EFIAPI*)(EFI_MP_SERVICES_PROTOCOL* This, UINTN* ProcessorNumber);

struct EFI_MP_SERVICES_PROTOCOL {
  // The first count includes disabled processors, so use it, not the enabled count, as the bound
  // when walking processor numbers.
  EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  // Takes the processor number, not the APIC ID; the two can differ, and ProcessorId in the record
  // links them.
  EFI_MP_SERVICES_GET_PROCESSOR_INFO GetProcessorInfo;
  // All processors receive the same ProcedureArgument, so with SingleThread false the procedure
  // may run on several at once and must guard what it writes there. A null WaitEvent makes the
  // call block until they finish or time out, and a timeout of 0 means no limit.
  EFI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  EFI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;
  // EnableOldBSP decides whether the former boot processor stays available as an application
  // processor.
  EFI_MP_SERVICES_SWITCH_BSP SwitchBSP;
  EFI_MP_SERVICES_ENABLEDISABLEAP EnableDisableAP;
  // Lets a procedure started on several processors find out which one it is running on, for
  // example to pick its own slot in a shared array.
  EFI_MP_SERVICES_WHOAMI WhoAmI;
};

static_assert(sizeof(EFI_CPU_PHYSICAL_LOCATION) == 12, "three 32-bit numbers");
// An 8-byte ID, a 4-byte flag and a 12-byte location make 24 bytes. Location needs only 4-byte
// alignment, so it starts at 12 with no gap.
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 24 &&
                  offsetof(EFI_PROCESSOR_INFORMATION, StatusFlag) == 8 &&
                  offsetof(EFI_PROCESSOR_INFORMATION, Location) == 12,
              "published layout");
static_assert(sizeof(EFI_MP_SERVICES_PROTOCOL) == 56, "seven services");
// Every entry but the first is pinned, so GetNumberOfProcessors can only sit at byte 0.
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, GetProcessorInfo) == 8 &&
                  offsetof(EFI_MP_SERVICES_PROTOCOL, StartupAllAPs) == 16 &&
                  offsetof(EFI_MP_SERVICES_PROTOCOL, StartupThisAP) == 24 &&
                  offsetof(EFI_MP_SERVICES_PROTOCOL, SwitchBSP) == 32 &&
                  offsetof(EFI_MP_SERVICES_PROTOCOL, EnableDisableAP) == 40 &&
                  offsetof(EFI_MP_SERVICES_PROTOCOL, WhoAmI) == 48,
              "published offsets");
