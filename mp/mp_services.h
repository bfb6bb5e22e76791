// The driver's EFI_MP_SERVICES_PROTOCOL: the one static instance with the
// processor table it serves, the per-slot procedure records of its
// requests, and the seven members over the dispatch engine.
#pragma once

#include "mp/processor_table.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/status.h"

// The protocol's members in the published order, then the processor table
// they serve. The table pointer is null at image load; the initialisation
// sequence sets it right after the start-up has built the table and before
// the protocol is installed, so no member is reachable with a null table.
// The members never examine This: this is the only instance, and they read
// the table from it.
struct MP_SERVICES_INSTANCE {
  EFI_MP_SERVICES_PROTOCOL Protocol;
  PROCESSOR_TABLE* Table;
};
static_assert(offsetof(MP_SERVICES_INSTANCE, Table) == sizeof(EFI_MP_SERVICES_PROTOCOL),
              "the table pointer follows the members");

extern MP_SERVICES_INSTANCE mMpServices;

// One record per slot: a request stores its procedure and argument into the
// record of each slot it hands them to, and that slot's processor reads its
// own record. A slot's record is rewritten only once the slot reads
// Procedure 0 (its processor has read the record and finished), so a
// processor still starting an earlier non-blocking request never runs a
// later request's procedure.
extern AP_PROCEDURE_RECORD mApProcedureRecord[kMaxProcessors];

EFIAPI EFI_STATUS GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL* This, UINTN* NumberOfProcessors,
                                        UINTN* NumberOfEnabledProcessors);
EFIAPI EFI_STATUS GetProcessorInfo(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber,
                                   EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
EFIAPI EFI_STATUS StartupAllAPs(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE Procedure,
                                BOOLEAN SingleThread, EFI_EVENT WaitEvent, UINTN TimeoutInMicroSeconds,
                                VOID* ProcedureArgument, UINTN** FailedCpuList);
EFIAPI EFI_STATUS StartupThisAP(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE Procedure,
                                UINTN ProcessorNumber, EFI_EVENT WaitEvent, UINTN TimeoutInMicroseconds,
                                VOID* ProcedureArgument, BOOLEAN* Finished);
EFIAPI EFI_STATUS SwitchBSP(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
EFIAPI EFI_STATUS EnableDisableAP(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber, BOOLEAN EnableAP,
                                  UINT32* HealthFlag);
EFIAPI EFI_STATUS WhoAmI(EFI_MP_SERVICES_PROTOCOL* This, UINTN* ProcessorNumber);

// What the members that dispatch answer when called from an application
// processor (a procedure they ran may call them): the published status for
// a caller that is not the boot processor. Nothing is changed: no record,
// slot, port, SMI or interrupt state.
inline constexpr EFI_STATUS kMpCalledFromAp = EFI_DEVICE_ERROR;

// True when `number` names a slot of the table and is not the BSP's.
bool IsApNumber(const PROCESSOR_TABLE* table, UINTN number);
