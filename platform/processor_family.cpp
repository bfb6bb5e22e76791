// The family test, read from the calling processor's CPUID.
#include "platform/processor_family.h"

#include "platform/cpu.h"

bool IsFamily15hModel6x() {
  uint32_t eax = 0;
  cpu::Cpuid(family::kCpuidExtendedSignature, &eax, nullptr, nullptr, nullptr);
  return family::IsFamily15hModel6xSignature(eax);
}
