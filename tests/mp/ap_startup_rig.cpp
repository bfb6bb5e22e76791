// The start-up rig: the boot processor's half of the AP start-up written
// out plainly for tests, around the driver's own machine code.
#include "tests/mp/ap_startup_rig.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mp/spin.h"
#include "platform/chipset.h"
#include "sim/memory/arena.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace mp_test {

// Plays the boot processor's part of an AP start-up in separate steps, so that a test can stop
// between two of them and look at the state. BuildRig comes first, before the machine runs; inside
// the run the mailbox is filled, the IPIs go out, ID entries are passed round, slots are given and
// work is dispatched, in that order. Apart from the IPIs, both sides meet in memory: the mailbox,
// the table with its slots and entries, and these global records, which hold one rig's results at
// a time.
HandOver gHandOvers[kMaxProcessors];
// Raised with a locked increment, since several APs may hand over at once; AssignSlots spins on
// it.
volatile uint32_t gHandOverCount = 0;
ProcedureRun gRuns[kMaxProcessors];

// The processor comes from the emulator, not from SlotIndex, so a run on the wrong processor shows
// up in the record. SlotIndex must be below kMaxProcessors.
EFIAPI void RecordRun(uint8_t SlotIndex, uint64_t Argument) {
  ProcedureRun& run = gRuns[SlotIndex];
  ++run.count;
  run.index = SlotIndex;
  run.argument = Argument;
  run.processor = sim::Machine::Current().CurrentProcessor().index();
}

namespace {

constexpr uint64_t kPage = 0x1000;
// A limit is the offset of the last valid byte, so 0xFFF covers exactly the one page BuildRig
// allocates for the IDT.
constexpr uint16_t kIdtLimit = 0xFFF;
constexpr uint32_t kBroadcastInitDelayUs = 10'000;
constexpr uint32_t kBetweenStartupsUs = 200;

// No constructor runs, so T must be a type for which all-zero bytes are a valid start.
template <typename T>
T* ZeroedPool(size_t count) {
  void* block = sim::Arena::Get().AllocatePool(sizeof(T) * count);
  std::memset(block, 0, sizeof(T) * count);
  return static_cast<T*>(block);
}

uint64_t MailboxAt(size_t offset) {
  return kApMailboxAddress + offset;
}

}  // namespace

Rig BuildRig(sim::Machine& machine, int processors) {
  std::fill(std::begin(gHandOvers), std::end(gHandOvers), HandOver{});
  std::fill(std::begin(gRuns), std::end(gRuns), ProcedureRun{});
  gHandOverCount = 0;
  Rig rig;
  rig.processors = processors;
  rig.table = ZeroedPool<PROCESSOR_TABLE>(1);
  rig.slots = ZeroedPool<AP_SLOT>(processors);
  rig.ids = ZeroedPool<AP_ID_ENTRY>(processors);
  // Zero is a real slot index; an entry left zeroed would send its AP to slot 0 before AssignSlots
  // has run.
  for (int i = 0; i < processors; ++i) rig.ids[i].SlotIndex = kApSlotUnassigned;
  // The BSP needs no page here. With one processor nothing is allocated and stacks stays 0.
  if (processors > 1) rig.stacks = sim::Arena::Get().AllocatePages(processors - 1, UINT32_MAX);
  // The variable shares the namespace's name; before :: variables are ignored in name lookup, so
  // gdt::kLimit below still means the namespace.
  auto* gdt = ZeroedPool<uint64_t>(gdt::kEntries);
  std::memcpy(gdt, GdtTemplate, gdt::kTemplateSize);
  rig.gdtr = {gdt::kLimit, reinterpret_cast<uint64_t>(gdt)};
  rig.idtr = ZeroedPool<cpu::DescriptorTablePointer>(1);
  *rig.idtr = {kIdtLimit, sim::Arena::Get().AllocatePages(1, UINT32_MAX)};
  rig.table->Slots = rig.slots;
  rig.table->ProcessorCount = static_cast<uint8_t>(processors);
  // The field has 32 bits, so the descriptor must lie below 4 GB or the cast would drop its upper
  // half.
  rig.table->IdtDescriptor = static_cast<uint32_t>(reinterpret_cast<uint64_t>(rig.idtr));

  machine.RegisterNative(reinterpret_cast<uint64_t>(&ApIdleLoop),
                         [](const sim::NativeCall& call) -> uint64_t {
                           // The remainder keeps a wrong index inside the array, while h.index
                           // keeps the raw value: with 16 slots an R8 of 18 lands in record 2 and
                           // still reads 18.
                           HandOver& h = gHandOvers[call.r8 % kMaxProcessors];
                           ++h.count;
                           h.rsp = call.rsp;
                           h.returnAddress = *reinterpret_cast<const uint64_t*>(call.rsp);
                           h.table = call.rcx;
                           h.slot = call.rdx;
                           h.index = call.r8;
                           sim::Processor& p = sim::Machine::Current().CurrentProcessor();
                           h.cr4 = p.system.cr4;
                           h.processor = p.index();
                           // Counted after the record is filled, so whoever sees the new count
                           // finds the record complete.
                           cpu::LockedIncrement32(&gHandOverCount);
                           ApIdleLoop(reinterpret_cast<PROCESSOR_TABLE*>(call.rcx),
                                      reinterpret_cast<AP_SLOT*>(call.rdx), call.r8);
                         });
  return rig;
}

// Runs on an emulated processor, because it reads CR3 there, and before any IPI that starts the
// trampoline.
void FillMailbox(const Rig& rig, const uint8_t* entry) {
  cpu::CopyToPhysical(MailboxAt(offsetof(AP_MAILBOX, Gdtr)), &rig.gdtr, sizeof rig.gdtr);
  cpu::WritePhysical32(MailboxAt(offsetof(AP_MAILBOX, StartedCount)), 0);
  cpu::WritePhysical64(MailboxAt(offsetof(AP_MAILBOX, Table)), reinterpret_cast<uint64_t>(rig.table));
  // Stored in 32 bits, so the page tables must lie below 4 GB.
  cpu::WritePhysical32(MailboxAt(offsetof(AP_MAILBOX, Cr3)), static_cast<uint32_t>(cpu::ReadCr3()));
  const uint64_t gdt = MailboxAt(offsetof(AP_MAILBOX, TemporaryGdt));
  cpu::WritePhysical64(gdt, gdt::kNullDescriptor);
  cpu::WritePhysical64(gdt + kApDataDescriptorIndex * kApGdtDescriptorBytes, gdt::kFlatData);
  cpu::WritePhysical64(gdt + kApCode32DescriptorIndex * kApGdtDescriptorBytes, gdt::kFlatCode32);
  cpu::WritePhysical64(gdt + kApCode64DescriptorIndex * kApGdtDescriptorBytes, gdt::kFlatCode64);
  cpu::WritePhysical64(MailboxAt(offsetof(AP_MAILBOX, TemporaryGdtr)), kApTemporaryGdtr);
  cpu::CopyToPhysical(kApTrampolineAddress, ApTrampoline, ApTrampolineLength);
  // A restart reuses the mailbox; without this reset the count from the earlier wake would look
  // like an arrival.
  cpu::WritePhysical32(MailboxAt(offsetof(AP_MAILBOX, ArrivedCount)), 0);
  // The entry address is the trampoline's tail. It is patched after the copy, which would
  // otherwise overwrite it, and the source bytes stay unchanged.
  cpu::WritePhysical64(kApTrampolineAddress + ApTrampolineLength - AP_TRAMPOLINE_ENTRY_BYTES,
                       reinterpret_cast<uint64_t>(entry));
}

uint32_t StartedCount() {
  return cpu::ReadPhysical32(MailboxAt(offsetof(AP_MAILBOX, StartedCount)));
}
uint32_t ArrivedCount() {
  return cpu::ReadPhysical32(MailboxAt(offsetof(AP_MAILBOX, ArrivedCount)));
}

void WakeAll() {
  testing_support::SendInit();
  sim::Machine::Current().Delay(kBroadcastInitDelayUs);
  testing_support::SendStartup(kApStartupVector);
  sim::Machine::Current().Delay(kBetweenStartupsUs);
  // The second start-up is for a processor that missed the first; one already running ignores it.
  testing_support::SendStartup(kApStartupVector);
}

void WakeOne(uint8_t apicId) {
  namespace ap = chipset::apic;
  testing_support::SendInitTo(apicId);
  const ap::IcrLow startup = ap::IcrLow()
                                 .set_vector(kApStartupVector)
                                 .set_delivery_mode(ap::kDeliveryStartup)
                                 .set_level_assert(true);
  // No destination is set here: both start-ups rely on the one chosen by SendInitTo, so no other
  // IPI may come between.
  startup.Write();
  startup.Write();
}

void HandOutIdEntries(const Rig& rig) {
  PROCESSOR_TABLE* t = rig.table;
  rig.ids[0].ApicId = chipset::apic::ApicId::Read().id();
  for (int i = 1; i < rig.processors; ++i) {
    cpu::SharedStore64(&t->StartParameter, reinterpret_cast<uint64_t>(&rig.ids[i]));
    // Storing the next entry before this one is taken would overwrite it and leave an AP without
    // an entry.
    WaitUntilZero64(&t->StartParameter);
  }
  // A taken entry need not be filled in yet, and AssignSlots reads the IDs. CheckInCount must have
  // been set before the wake.
  WaitUntilZero8(&t->CheckInCount);
}

void AssignSlots(const Rig& rig) {
  PROCESSOR_TABLE* t = rig.table;
  const int n = rig.processors;

  std::vector<std::pair<uint32_t, int>> byApicId;  // (APIC ID, entry)
  for (int i = 0; i < n; ++i) byApicId.emplace_back(cpu::SharedLoad32(&rig.ids[i].ApicId), i);
  // Pairs sort by APIC ID first. With a BSP of ID 2 and entries 1 to 3 reporting 0, 3 and 1, the
  // entry order becomes 1, 3, 0, 2: the BSP gets slot 2, and slots 0, 1 and 3 get tops at stacks +
  // 0x1000, 0x2000 and 0x3000.
  std::sort(byApicId.begin(), byApicId.end());
  uint64_t stackTop = rig.stacks;
  for (int slot = 0; slot < n; ++slot) {
    const int entry = byApicId[slot].second;
    if (entry == 0) {
      cpu::SharedStore8(&t->BspIndex, static_cast<uint8_t>(slot));
      rig.slots[slot].ApicId = byApicId[slot].first;
      cpu::SharedStore64(&rig.slots[slot].Procedure, kBspSlotMark);
    } else {
      // Stacks grow down, so the top is the end of the AP's page; hence the step comes before the
      // store.
      stackTop += kPage;
      cpu::SharedStore64(&rig.slots[slot].StackTop, stackTop);
    }
    // This store releases the AP spinning on SlotIndex, so StackTop must already be in place.
    cpu::SharedStore32(&rig.ids[entry].SlotIndex, static_cast<uint32_t>(slot));
  }
  while (cpu::SharedLoad32(&gHandOverCount) < static_cast<uint32_t>(n - 1)) cpu::Pause();
}

WakeCounts WakeAndCheckIn(const Rig& rig) {
  const uint8_t aps = static_cast<uint8_t>(rig.processors - 1);
  FillMailbox(rig, ApInitialEntry);
  // Set before the wake, so that no AP can check in against an unset count.
  cpu::SharedStore8(&rig.table->CheckInCount, aps);
  WakeAll();
  // Both loops end at or above the expected number, so a surplus stays visible to the caller. With
  // no APs they end at once.
  WakeCounts counts;
  while ((counts.started = StartedCount()) < aps) cpu::Pause();
  while ((counts.arrived = ArrivedCount()) < aps) cpu::Pause();
  HandOutIdEntries(rig);
  return counts;
}

WakeCounts StartAll(const Rig& rig) {
  const WakeCounts counts = WakeAndCheckIn(rig);
  AssignSlots(rig);
  return counts;
}

void Dispatch(const Rig& rig, int slot, AP_DISPATCH_PROCEDURE procedure, uint64_t argument) {
  cpu::SharedStore64(&rig.slots[slot].Argument, argument);
  // Stored last because it is the signal: an AP that saw it earlier could run with the previous
  // argument.
  cpu::SharedStore64(&rig.slots[slot].Procedure, reinterpret_cast<uint64_t>(procedure));
}

void SettleIntoHaltLoops(const Rig& rig) {
  constexpr uint64_t kMomentUs = 10;
  for (int i = 0; i < rig.processors; ++i) {
    // The BSP's slot is skipped, since its mark stays in Procedure and the wait would not end.
    if (i != rig.table->BspIndex) WaitUntilZero64(&rig.slots[i].Procedure);
  }
  sim::Machine::Current().Delay(kMomentUs);
}

// Useful once the APs have stored their IDs: a slot not yet filled holds 0 and would match a
// search for APIC ID 0.
int SlotOf(const Rig& rig, uint32_t apicId) {
  for (int i = 0; i < rig.processors; ++i) {
    if (rig.slots[i].ApicId == apicId) return i;
  }
  return -1;
}

}  // namespace mp_test
