// The broadcast start-up: every other processor woken through the driver's
// trampoline, the counted ones taken into the processor table in ascending
// APIC ID, and every application processor left stopped by INIT, counted
// as parked, before low memory is given back.
#include "interrupts/idt.h"
#include "mp/ap_code.h"
#include "mp/ap_mailbox.h"
#include "mp/bounded_wait.h"
#include "mp/core_count.h"
#include "mp/quiet_section.h"
#include "mp/slot_assignment.h"
#include "mp/startup.h"
#include "mp/startup_internal.h"
#include "mp/startup_ipis.h"
#include "platform/acpi_nvs.h"
#include "platform/base/memory.h"
#include "platform/efi/memory.h"
#include "platform/firmware_tables.h"
#include "platform/local_apic.h"

namespace {

struct ArrivalGoal {
  uint32_t expected;
};

bool EnoughArrived(const void* context) {
  return MailboxArrivedCount() >= static_cast<const ArrivalGoal*>(context)->expected;
}

bool Taken(const void* context) {
  return cpu::SharedLoad64(static_cast<const volatile uint64_t*>(context)) == 0;
}

struct CheckInGoal {
  const volatile uint8_t* count;
  uint8_t remaining;
};

bool CheckedIn(const void* context) {
  const auto* goal = static_cast<const CheckInGoal*>(context);
  return cpu::SharedLoad8(goal->count) == goal->remaining;
}

// Hands entries 1 to `arrived` out, one at a time, to the processors
// waiting in ApInitialEntry. An entry nobody takes within the bound is taken
// back (the exchange makes sure no late processor gets it afterwards) and
// the hand-out ends. Returns the number of entries taken; the bounded
// check-in wait leaves an entry whose processor never reported at
// kApicIdUnreported, and the assignment passes it over.
uint32_t HandOutIdEntries(PROCESSOR_TABLE* table, AP_ID_ENTRY* ids, uint32_t arrived) {
  cpu::SharedStore8(&table->CheckInCount, static_cast<uint8_t>(arrived));
  uint32_t taken = 0;
  for (uint32_t i = 1; i <= arrived; ++i) {
    cpu::SharedStore64(&table->StartParameter, reinterpret_cast<uint64_t>(&ids[i]));
    const void* word = const_cast<const uint64_t*>(&table->StartParameter);
    if (!PollWithin(&Taken, word, kCheckInLimitUs) && cpu::SharedExchange64(&table->StartParameter, 0) != 0)
      break;
    ++taken;
  }
  const CheckInGoal goal{&table->CheckInCount, static_cast<uint8_t>(arrived - taken)};
  PollWithin(&CheckedIn, &goal, kCheckInLimitUs);
  return taken;
}

uint8_t ReportedProcessors(const AP_ID_ENTRY* ids, uint32_t entries) {
  uint8_t count = 1;
  for (uint32_t e = 1; e < entries; ++e) {
    if (cpu::SharedLoad32(&ids[e].ApicId) != kApicIdUnreported) ++count;
  }
  return count;
}

// Every application processor is stopped by INIT, as a parked one is in
// the halt loop: a restart brings it into its slot. The INIT also stops
// processors that were not counted, started late or never took an entry,
// wherever they are in the trampoline or ApInitialEntry: none of them can
// read low memory once it is given back, and none can later take a slot
// index from StartParameter for an entry's address.
void StopEveryApplicationProcessor(PROCESSOR_TABLE* table) {
  BroadcastInit();
  mDriverTables.BootServices->Stall(kInitLandingUs);
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i != BspIndexOf(table)) cpu::SharedStore8(&table->Slots[i].State, kApParked);
  }
  cpu::SharedStore8(&table->HaltedCount, static_cast<uint8_t>(table->ProcessorCount - 1));
}

void WakeAndBuild(STARTUP_BLOCK* block, uint32_t expected, uint64_t stacks) {
  PROCESSOR_TABLE* table = &block->Table;
  for (AP_ID_ENTRY& id : block->Ids) {
    cpu::SharedStore32(&id.ApicId, kApicIdUnreported);
    cpu::SharedStore32(&id.SlotIndex, kApSlotUnassigned);
  }
  cpu::SharedStore32(&block->Ids[0].ApicId, chipset::apic::ApicId::Read().id());

  const QUIET_SECTION quiet = EnterQuietSection();
  SaveLowMemory(&block->Save);
  FillMailbox(table, ApInitialEntry);
  BroadcastInit();
  mDriverTables.BootServices->Stall(kBroadcastInitDelayUs);
  BroadcastStartup();
  mDriverTables.BootServices->Stall(kBetweenStartupIpisUs);
  BroadcastStartup();
  // Fewer processors than counted: the wait ends at its bound and the table
  // holds those that arrived. More than counted: only the counted number of
  // entries is handed out; the others wait in ApInitialEntry until the INIT.
  const ArrivalGoal goal{expected};
  PollWithin(&EnoughArrived, &goal, kBroadcastArrivalLimitUs);
  uint32_t arrived = MailboxArrivedCount();
  if (arrived > expected) arrived = expected;

  const uint32_t entries = HandOutIdEntries(table, block->Ids, arrived) + 1;
  table->ProcessorCount = ReportedProcessors(block->Ids, entries);
  AssignSlots(table, block->Ids, entries, table->ProcessorCount, stacks);
  StopEveryApplicationProcessor(table);
  RestoreLowMemory(&block->Save);
  LeaveQuietSection(quiet);
}

STARTUP_BLOCK* AllocateStartupBlock() {
  EFI_PHYSICAL_ADDRESS address = kHighestAddressBelow4Gb;
  if (EFI_ERROR(
          mDriverTables.BootServices->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address)))
    return nullptr;
  auto* block = reinterpret_cast<STARTUP_BLOCK*>(address);
  base::ZeroBytes(block, EFI_PAGE_SIZE);
  return block;
}

// One stack page per counted application processor; 0 when none is counted
// or the pages cannot be had.
static_assert(kApStackBytes == EFI_PAGE_SIZE, "each AP stack is one page");
uint64_t AllocateStacks(uint32_t aps) {
  if (aps == 0) return 0;
  EFI_PHYSICAL_ADDRESS base = 0;
  if (EFI_ERROR(mDriverTables.BootServices->AllocatePages(AllocateAnyPages, EfiBootServicesData, aps, &base)))
    return 0;
  return base;
}

// The table of the boot processor alone.
void MakeLoneTable(PROCESSOR_TABLE* table, AP_SLOT* slot) {
  table->Slots = slot;
  table->ProcessorCount = 1;
  table->BspIndex = 0;
  cpu::SharedStore32(&slot->ApicId, chipset::apic::ApicId::Read().id());
  cpu::SharedStore64(&slot->Procedure, kBspSlotMark);
}

}  // namespace

uint32_t IdtDescriptorAddress(const cpu::DescriptorTablePointer* idtr, STARTUP_BLOCK* block) {
  const uint64_t address = reinterpret_cast<uint64_t>(idtr);
  if (address + sizeof *idtr - 1 <= kHighestAddressBelow4Gb) return static_cast<uint32_t>(address);
  base::CopyBytes(&block->IdtDescriptor, idtr, sizeof *idtr);
  return static_cast<uint32_t>(reinterpret_cast<uint64_t>(&block->IdtDescriptor));
}

// Allocation failures follow the rule of the whole initialisation
// sequence: carry on with what could be prepared and return normally, and
// never leave a null table behind. Without the start-up block the table is
// the lone table of the boot processor and no processor is woken. Without
// stack pages no application processor can run, so the wake counts none:
// the broadcast still goes out and every processor that answers is stopped
// by INIT, leaving the boot processor alone in the table. Without the halt
// loop's copy, HaltLoop stays null and parking processors use the image's.
void BuildProcessorTable() {
  STARTUP_BLOCK* block = AllocateStartupBlock();
  if (block == nullptr) {
    MakeLoneTable(&mLoneProcessorTable, &mLoneProcessorSlot);
    mApEnabled[0] = 1;
    mProcessorTable = &mLoneProcessorTable;
    return;
  }
  PROCESSOR_TABLE* table = &block->Table;
  table->Slots = block->Slots;
  table->HaltLoop = reinterpret_cast<const uint8_t*>(
      CopyToAcpiNvs(ApHaltLoop, static_cast<uint32_t>(ApHaltLoopEnd - ApHaltLoop)));
  table->IdtDescriptor = IdtDescriptorAddress(&mIdtr, block);
  // GetCoreCount is at most kMaxProcessors, so the table never outgrows
  // mApEnabled.
  const uint32_t counted = GetCoreCount() - 1;
  const uint64_t stacks = AllocateStacks(counted);
  WakeAndBuild(block, stacks != 0 ? counted : 0, stacks);
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) mApEnabled[i] = 1;
  mStartupBlock = block;
  mProcessorTable = table;
}
