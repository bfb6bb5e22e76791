// The driver's processor table and MP services in real firmware. The
// initialisation sequence has woken the other processors with the driver's
// trampoline, built the table and parked them; this stage prints the table,
// makes requests of a recording procedure through the protocol the sequence
// installed, prints what each AP recorded and the table afterwards. The
// firmware's own processor service is unusable from the wake on (its APs
// were taken over by INIT), so nothing here asks the firmware for
// processors.
#include "tests/image/efi_app/processors.h"
#include "interrupts/gdt.h"
#include "interrupts/idt.h"
#include "mp/ap_code.h"
#include "mp/core_count.h"
#include "mp/mp_services.h"
#include "mp/processor_table.h"
#include "mp/slot_assignment.h"
#include "platform/base/memory.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/boot_services.h"
#include "platform/local_apic.h"
#include "tests/image/efi_app/app.h"

// The linker's symbol at this image's first byte.
extern "C" const uint8_t __ImageBase;

namespace app {

namespace {

struct LowMemory {
  uint8_t mailbox[AP_MAILBOX_SIZE];
  uint8_t trampoline[AP_TRAMPOLINE_LENGTH];
};
constinit LowMemory gLowMemoryBefore = {};

void ReadLowMemory(LowMemory* copy) {
  cpu::CopyFromPhysical(copy->mailbox, kApMailboxAddress, sizeof copy->mailbox);
  cpu::CopyFromPhysical(copy->trampoline, kApTrampolineAddress, sizeof copy->trampoline);
}

bool LowMemoryAsBefore() {
  LowMemory now = {};
  ReadLowMemory(&now);
  const auto* a = reinterpret_cast<const uint8_t*>(&now);
  const auto* b = reinterpret_cast<const uint8_t*>(&gLowMemoryBefore);
  for (uint32_t i = 0; i < sizeof now; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

void PrintTable(EFI_SYSTEM_TABLE* st, const CHAR16* when, const PROCESSOR_TABLE* table) {
  PrintLine(st, u"table ");
  Print(st, when);
  Print(st, u": ProcessorCount ");
  PrintNumber(st, table->ProcessorCount);
  Print(st, u", BspIndex ");
  PrintNumber(st, table->BspIndex);
  Print(st, u", BusyCount ");
  PrintNumber(st, table->BusyCount);
  Print(st, u", HaltedCount ");
  PrintNumber(st, table->HaltedCount);
  Print(st, u"\r\n");
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    const AP_SLOT& slot = table->Slots[i];
    PrintLine(st, u"table ");
    Print(st, when);
    Print(st, u": slot ");
    PrintNumber(st, i);
    Print(st, u" ApicId ");
    PrintNumber(st, slot.ApicId);
    Print(st, u", State ");
    PrintNumber(st, slot.State);
    Print(st, u", StackTop ");
    PrintNumber(st, slot.StackTop, NumberBase::kHex);
    Print(st, u"\r\n");
  }
}

// This image's extent, from its PE headers: the DOS header's offset of the
// PE signature, and SizeOfImage in the optional header after it.
constexpr uint64_t kPeHeaderOffsetField = 0x3C;
constexpr uint64_t kSizeOfImageFromSignature = 4 + 20 + 56;

MemoryRange ImageRange() {
  const auto base = reinterpret_cast<uint64_t>(&__ImageBase);
  const uint32_t peHeader = cpu::ReadPhysical32(base + kPeHeaderOffsetField);
  return {base, cpu::ReadPhysical32(base + peHeader + kSizeOfImageFromSignature)};
}

// What an AP reads, writes or runs from the trampoline to the procedure:
// low memory, the GDT and IDT, this image (the driver's code and data and
// the procedure), the start-up block with the table, the slots, the stacks,
// the halt loop, the local APIC, and the boot processor's stack, where a
// role exchange keeps the record the target reads.
unsigned CollectApRanges(const PROCESSOR_TABLE* table, MemoryRange* ranges) {
  unsigned n = 0;
  ranges[n++] = {kApMailboxAddress, AP_MAILBOX_SIZE};
  ranges[n++] = {kApTrampolineAddress, AP_TRAMPOLINE_LENGTH};
  ranges[n++] = {mGdtr.base, uint64_t{mGdtr.limit} + 1};
  ranges[n++] = {mIdtr.base, uint64_t{mIdtr.limit} + 1};
  ranges[n++] = ImageRange();  // with the procedure and its records
  ranges[n++] = {reinterpret_cast<uint64_t>(table), sizeof *table};
  ranges[n++] = {reinterpret_cast<uint64_t>(table->Slots), table->ProcessorCount * sizeof(AP_SLOT)};
  ranges[n++] = {reinterpret_cast<uint64_t>(table->HaltLoop), sizeof(uint32_t)};
  ranges[n++] = {chipset::apic::ApicId::kAddress, sizeof(uint32_t)};
  ranges[n++] = {reinterpret_cast<uint64_t>(__builtin_frame_address(0)), sizeof(uint64_t)};
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (table->Slots[i].StackTop != 0)
      ranges[n++] = {table->Slots[i].StackTop - kApStackBytes, kApStackBytes};
  }
  return n;
}

}  // namespace

void SnapshotLowMemory() {
  ReadLowMemory(&gLowMemoryBefore);
}

void RunProcessorStage(EFI_SYSTEM_TABLE* st) {
  PrintLine(st, u"GetCoreCount ");
  PrintNumber(st, GetCoreCount());
  Print(st,
        u"; the start-up ends with an INIT to every other processor, so a count other than the real one "
        u"leaves none running in restored low memory\r\n");
  const PROCESSOR_TABLE* table = mProcessorTable;
  constexpr unsigned kRangeRoom = 10 + kMaxProcessors;
  MemoryRange ranges[kRangeRoom] = {};
  PrintApPageWalks(st, ranges, CollectApRanges(table, ranges));
  PrintTable(st, u"after the start-up", table);

  VOID* found = nullptr;
  if (EFI_ERROR(st->BootServices->HandleProtocol(mCpuDriverHandle, &EFI_MP_SERVICES_PROTOCOL_GUID, &found)) ||
      found != &mMpServices.Protocol) {
    PrintLine(st, u"MP services NOT found on the driver's handle\r\n");
    return;
  }
  PrintLine(st, u"MP services found on the driver's handle\r\n");
  RunApRequests(st, table, static_cast<EFI_MP_SERVICES_PROTOCOL*>(found));
  RunRecordStage(st);
  PrintTable(st, u"after the requests", table);
  PrintLine(st, LowMemoryAsBefore() ? u"low memory 0x00-0x6F and 0x1000-0x1065 as before the wakes\r\n"
                                    : u"low memory 0x00-0x6F and 0x1000-0x1065 NOT as before the wakes\r\n");
}

}  // namespace app
