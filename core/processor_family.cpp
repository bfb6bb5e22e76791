// The family test, read from the calling processor's CPUID.
#include "core/processor_family.h"

#include "platform/cpu.h"

bool IsFamily15hModel6x() {
  uint32_t eax = 0;
  cpu::Cpuid(core::kCpuidExtendedSignature, &eax, nullptr, nullptr, nullptr);
  return core::IsFamily15hModel6xSignature(eax);
}
