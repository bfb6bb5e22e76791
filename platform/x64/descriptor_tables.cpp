// Descriptor-table registers and the code selector of the processor that
// runs the caller.
#include "platform/cpu.h"

namespace cpu {

void LoadGdtr(const DescriptorTablePointer* gdtr) {
  asm volatile("lgdt %0" : : "m"(*gdtr) : "memory");
}

void StoreGdtr(DescriptorTablePointer* gdtr) {
  asm volatile("sgdt %0" : "=m"(*gdtr));
}

void LoadIdtr(const DescriptorTablePointer* idtr) {
  asm volatile("lidt %0" : : "m"(*idtr) : "memory");
}

uint16_t ReadCs() {
  uint16_t selector;
  asm volatile("mov %%cs, %0" : "=r"(selector));
  return selector;
}

}  // namespace cpu
