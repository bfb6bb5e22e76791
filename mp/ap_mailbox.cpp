// The mailbox at physical 0 and the trampoline's copy at 0x1000, filled and
// given back by the boot processor around each wake.
#include "mp/ap_mailbox.h"

#include "interrupts/gdt.h"
#include "mp/ap_code.h"

namespace {

constexpr uint64_t MailboxAt(uint64_t offset) {
  return kApMailboxAddress + offset;
}

constexpr uint64_t TemporaryDescriptorAt(uint32_t index) {
  return MailboxAt(offsetof(AP_MAILBOX, TemporaryGdt)) + index * kApGdtDescriptorBytes;
}

}  // namespace

void SaveLowMemory(LOW_MEMORY_SAVE* save) {
  cpu::CopyFromPhysical(save->Mailbox, kApMailboxAddress, sizeof save->Mailbox);
  cpu::CopyFromPhysical(save->Trampoline, kApTrampolineAddress, ApTrampolineLength);
}

void RestoreLowMemory(const LOW_MEMORY_SAVE* save) {
  cpu::CopyToPhysical(kApMailboxAddress, save->Mailbox, sizeof save->Mailbox);
  cpu::CopyToPhysical(kApTrampolineAddress, save->Trampoline, ApTrampolineLength);
}

void FillMailbox(const PROCESSOR_TABLE* table, const uint8_t* entry) {
  cpu::DescriptorTablePointer gdtr{};
  cpu::StoreGdtr(&gdtr);
  cpu::CopyToPhysical(MailboxAt(offsetof(AP_MAILBOX, Gdtr)), &gdtr, sizeof gdtr);
  cpu::WritePhysical32(MailboxAt(offsetof(AP_MAILBOX, StartedCount)), 0);
  cpu::WritePhysical64(MailboxAt(offsetof(AP_MAILBOX, Table)), reinterpret_cast<uint64_t>(table));
  // No start-up step reads the top of memory; it stays in the mailbox's
  // published layout because platform code elsewhere may read the mailbox
  // while a wake is in progress.
  cpu::WritePhysical32(MailboxAt(offsetof(AP_MAILBOX, TopOfMemory)),
                       static_cast<uint32_t>(msr::TopOfMemory::Read().value()));
  cpu::WritePhysical32(MailboxAt(offsetof(AP_MAILBOX, Cr3)), static_cast<uint32_t>(cpu::ReadCr3()));
  cpu::WritePhysical64(TemporaryDescriptorAt(0), gdt::kNullDescriptor);
  cpu::WritePhysical64(TemporaryDescriptorAt(kApDataDescriptorIndex), gdt::kFlatData);
  cpu::WritePhysical64(TemporaryDescriptorAt(kApCode32DescriptorIndex), gdt::kFlatCode32);
  cpu::WritePhysical64(TemporaryDescriptorAt(kApCode64DescriptorIndex), gdt::kFlatCode64);
  cpu::WritePhysical64(MailboxAt(offsetof(AP_MAILBOX, TemporaryGdtr)), kApTemporaryGdtr);
  cpu::CopyToPhysical(kApTrampolineAddress, ApTrampoline, ApTrampolineLength);
  cpu::WritePhysical32(MailboxAt(offsetof(AP_MAILBOX, ArrivedCount)), 0);
  cpu::WritePhysical64(kApTrampolineEntrySlot, reinterpret_cast<uint64_t>(entry));
}

uint32_t MailboxArrivedCount() {
  return cpu::ReadPhysical32(MailboxAt(offsetof(AP_MAILBOX, ArrivedCount)));
}
