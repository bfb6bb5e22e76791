// The application-processor stage of the test application: the driver's
// start-up (run by the initialisation sequence) seen in its processor table,
// and the driver's MP services running a procedure on every AP.
#pragma once

#include "mp/processor_table.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/system_table.h"

namespace app {

// Before the initialisation sequence: a copy of the low memory the wakes
// borrow (the mailbox at 0 and the trampoline's bytes at 0x1000).
void SnapshotLowMemory();
// After it: GetCoreCount, the page walks of what the APs touch, the
// processor table, three requests through the protocol on the driver's
// handle (StartupAllAPs at once and one AP after another, StartupThisAP
// with an event) of a procedure that records each AP's APIC ID, WhoAmI
// answer and stack, the records, the table again and the low memory
// compared.
void RunProcessorStage(EFI_SYSTEM_TABLE* st);

// The requests of the recording procedure through `services`, each with
// its status and the records it left (ap_requests.cpp).
void RunApRequests(EFI_SYSTEM_TABLE* st, const PROCESSOR_TABLE* table, EFI_MP_SERVICES_PROTOCOL* services);

// Prints EFER.NXE and how many of the 4 KB pages of `ranges` have a paging
// walk with an execute-disable bit or no mapping.
struct MemoryRange {
  uint64_t start;
  uint64_t bytes;
};
// The processor records and CPU_INFO_HOB entries, each compared with what
// its processor reads of itself (records.cpp).
void RunRecordStage(EFI_SYSTEM_TABLE* st);

void PrintApPageWalks(EFI_SYSTEM_TABLE* st, const MemoryRange* ranges, unsigned count);

}  // namespace app
