// The driver's IDT serving an interrupt in real firmware. After the
// initialisation sequence has built the IDT, the application registers a
// handler through the driver's CPU architectural protocol, loads the
// driver's IDTR with interrupts off, raises a software interrupt, and puts
// the firmware's IDTR back before interrupts may be enabled again: the
// driver's table has no handler for the firmware's timer.
#include "interrupts/cpu_arch.h"
#include "interrupts/gdt.h"
#include "interrupts/idt.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/efi/status.h"
#include "tests/image/efi_app/libraries.h"

namespace app {

namespace {

constexpr EFI_EXCEPTION_TYPE kVector = 0x40;
// Written into the record's Rcx by the handler: the entry routine reloads
// RCX from the record, so the interrupted code sees it.
constexpr uint64_t kRcxFromHandler = 0x0BC0DE5EED;
constexpr uint64_t kRcxBefore = 0x1111;
// The GDT copy's address is rounded up to a multiple of 16.
constexpr uint64_t kGdtAlignment = 16;

struct Seen {
  unsigned calls;
  EFI_EXCEPTION_TYPE vector;
  uint64_t exceptionData;
  uint64_t rcx;
};
constinit Seen gSeen = {};

EFIAPI void RecordingHandler(EFI_EXCEPTION_TYPE type, EFI_SYSTEM_CONTEXT context) {
  ++gSeen.calls;
  gSeen.vector = type;
  gSeen.exceptionData = context.SystemContextX64->ExceptionData;
  gSeen.rcx = context.SystemContextX64->Rcx;
  context.SystemContextX64->Rcx = kRcxFromHandler;
}

constexpr uint8_t kAllLinesMasked = 0xFF;
// The local APIC's timer entry in its local vector table: bit 16 masks it.
constexpr uint64_t kApicTimerEntry = chipset::apic::kBase + 0x320;
constexpr uint32_t kLocalVectorMasked = 1u << 16;

}  // namespace

// The collection loads the driver's IDT on every processor, the boot
// processor included, where this firmware's timer interrupt then finds no
// handler (and no end of interrupt): the firmware's timer would be lost for
// good. On a platform the driver's own CPU architectural protocol is there
// before any timer, so this is the test's concern alone: the 8259 lines and
// the local APIC timer are masked across the sequence, and the firmware's
// IDT goes back on the boot processor before they are unmasked.
FirmwareInterrupts HoldFirmwareInterrupts() {
  FirmwareInterrupts held = {};
  __asm__ volatile("sidt %0" : "=m"(held.idtr));
  held.masterMask = cpu::In8(chipset::port::kPic1Data);
  held.slaveMask = cpu::In8(chipset::port::kPic2Data);
  cpu::Out8(chipset::port::kPic1Data, kAllLinesMasked);
  cpu::Out8(chipset::port::kPic2Data, kAllLinesMasked);
  held.apicTimer = cpu::MmioRead32(kApicTimerEntry);
  cpu::MmioWrite32(kApicTimerEntry, held.apicTimer | kLocalVectorMasked);
  return held;
}

void ReleaseFirmwareInterrupts(const FirmwareInterrupts& held) {
  const uint32_t wasEnabled = cpu::GetInterruptState();
  cpu::DisableInterrupts();
  cpu::LoadIdtr(&held.idtr);
  cpu::MmioWrite32(kApicTimerEntry, held.apicTimer);
  cpu::Out8(chipset::port::kPic2Data, held.slaveMask);
  cpu::Out8(chipset::port::kPic1Data, held.masterMask);
  if (wasEnabled != 0) cpu::EnableInterrupts();
}

bool GdtCopyLoaded() {
  cpu::DescriptorTablePointer loaded = {};
  cpu::StoreGdtr(&loaded);
  return loaded.limit == gdt::kLimit && loaded.base == mGdtr.base && loaded.base % kGdtAlignment == 0;
}

bool SoftwareInterruptServed() {
  if (mCpuArch.RegisterInterruptHandler(&mCpuArch, kVector, RecordingHandler) != EFI_SUCCESS) return false;
  const uint32_t wasEnabled = cpu::GetInterruptState();
  cpu::DisableInterrupts();
  cpu::DescriptorTablePointer firmware = {};
  __asm__ volatile("sidt %0" : "=m"(firmware));
  cpu::LoadIdtr(&mIdtr);
  uint64_t rcx = kRcxBefore;
  __asm__ volatile("int %1" : "+c"(rcx) : "i"(kVector) : "memory");
  cpu::LoadIdtr(&firmware);
  if (wasEnabled != 0) cpu::EnableInterrupts();
  mCpuArch.RegisterInterruptHandler(&mCpuArch, kVector, nullptr);
  return gSeen.calls == 1 && gSeen.vector == kVector && gSeen.exceptionData == 0 && gSeen.rcx == kRcxBefore &&
         rcx == kRcxFromHandler;
}

}  // namespace app
