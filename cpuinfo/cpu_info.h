// The per-processor records and CPU_INFO_PROTOCOL: the collection every
// processor runs on itself, the x87/SSE start state, and the protocol's one
// member that hands out a record by processor index.
#pragma once

#include "mp/processor_table.h"
#include "platform/base/types.h"
#include "platform/efi/protocols/cpu_info.h"
#include "platform/efi/status.h"

// The one-byte lock that serialises the collection's body across
// processors: 0 free, 1 held.
extern volatile uint8_t mCpuInfoLock;
// How many records mCpuInfoRecords holds (0 without an array).
extern uint8_t mCpuInfoRecordCount;
// Per slot: 1 once its processor has filled its whole record. A processor
// that faulted inside the collection, or never answered its restart,
// leaves 0, and GetCpuInfo withholds that record.
extern uint8_t mCpuInfoFilled[kMaxProcessors];
// The protocol instance installed on the driver's handle.
extern CPU_INFO_PROTOCOL mCpuInfo;

// Fills the record of processor `ProcessorIndex` (a slot index) on the
// processor that runs it; a dispatch procedure, Argument unused.
EFIAPI void CollectProcessorInfo(uint8_t ProcessorIndex, uint64_t Argument);

// x87 initialised with control word 037Fh, CR4.OSFXSR, MXCSR 1F80h.
void InitializeFloatingPointUnit();

// The address of record Index in *Record.
EFIAPI EFI_STATUS GetCpuInfo(CPU_INFO_PROTOCOL* This, UINTN Index, CPU_INFO_RECORD** Record);
