// The EFI_CPU_ARCH_PROTOCOL members and their one static instance. None of
// them looks at This.
#include "interrupts/cpu_arch.h"

#include "interrupts/idt.h"
#include "interrupts/idt_layout.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/efi/status.h"

constinit uint64_t mTimerPeriod = 0;

namespace {

constexpr UINT32 kNumberOfTimers = 1;
constexpr UINT32 kDmaBufferAlignment = 32;
constexpr UINT32 kTimeStampCounter = 0;  // the one timer index

EFI_STATUS EFIAPI FlushDataCache(EFI_CPU_ARCH_PROTOCOL*, EFI_PHYSICAL_ADDRESS, UINT64, EFI_CPU_FLUSH_TYPE) {
  // The caches are coherent with every agent that reads memory here: no
  // request needs an operation.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableInterrupt(EFI_CPU_ARCH_PROTOCOL*) {
  cpu::EnableInterrupts();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DisableInterrupt(EFI_CPU_ARCH_PROTOCOL*) {
  cpu::DisableInterrupts();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInterruptState(EFI_CPU_ARCH_PROTOCOL*, BOOLEAN* State) {
  if (State == nullptr) return EFI_INVALID_PARAMETER;
  *State = cpu::GetInterruptState() != 0;
  return EFI_SUCCESS;
}

// The keyboard controller pulses the reset line; the processor waits for it.
EFI_STATUS EFIAPI Init(EFI_CPU_ARCH_PROTOCOL*, EFI_CPU_INIT_TYPE) {
  cpu::Out8(chipset::port::kKeyboardControllerCommand, chipset::kKeyboardControllerPulseReset);
  cpu::SpinForever();
}

EFI_STATUS EFIAPI RegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL*, EFI_EXCEPTION_TYPE InterruptType,
                                           EFI_CPU_INTERRUPT_HANDLER InterruptHandler) {
  if (InterruptType < 0 || InterruptType > static_cast<EFI_EXCEPTION_TYPE>(idt::kMaxVector)) {
    return EFI_UNSUPPORTED;
  }
  // No handler table: InitializeIdt could not allocate it.
  if (mInterruptHandlers == nullptr) return EFI_NOT_READY;
  EFI_CPU_INTERRUPT_HANDLER& slot = mInterruptHandlers[InterruptType];
  if (InterruptHandler != nullptr && slot != nullptr) return EFI_ALREADY_STARTED;
  if (InterruptHandler == nullptr && slot == nullptr) return EFI_INVALID_PARAMETER;
  slot = InterruptHandler;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetTimerValue(EFI_CPU_ARCH_PROTOCOL*, UINT32 TimerIndex, UINT64* TimerValue,
                                UINT64* TimerPeriod) {
  if (TimerIndex != kTimeStampCounter || TimerValue == nullptr) return EFI_INVALID_PARAMETER;
  if (TimerPeriod != nullptr) {
    if (mTimerPeriod == 0) mTimerPeriod = MeasureTimerPeriod();
    *TimerPeriod = mTimerPeriod;
  }
  *TimerValue = cpu::ReadTsc();
  return EFI_SUCCESS;
}

}  // namespace

constinit EFI_CPU_ARCH_PROTOCOL mCpuArch = {
    .FlushDataCache = FlushDataCache,
    .EnableInterrupt = EnableInterrupt,
    .DisableInterrupt = DisableInterrupt,
    .GetInterruptState = GetInterruptState,
    .Init = Init,
    .RegisterInterruptHandler = RegisterInterruptHandler,
    .GetTimerValue = GetTimerValue,
    // The MTRR layer's SetMemoryAttributes: that layer sits above this one,
    // so the initialisation sequence connects it before the installation.
    .SetMemoryAttributes = nullptr,
    .NumberOfTimers = kNumberOfTimers,
    .DmaBufferAlignment = kDmaBufferAlignment,
};
