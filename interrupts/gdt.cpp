// The GDT template, the GDTR image of its copy, and the test of a running
// code selector against the template.
#include "interrupts/gdt.h"

constinit const uint64_t GdtTemplate[gdt::kEntries] = {
    gdt::kNullDescriptor, gdt::kFlatData, gdt::kFlatCode32, gdt::kFlatData,       gdt::kFlatCode32,
    gdt::kNullDescriptor, gdt::kFlatData, gdt::kFlatCode64, gdt::kNullDescriptor,
};

constinit cpu::DescriptorTablePointer mGdtr = {.limit = 0, .base = 0};

bool GdtTemplateHasLongModeCodeAt(uint16_t cs) {
  const gdt::SegmentSelector selector(cs);
  if (selector.local_table() || selector.requested_privilege() != gdt::kRing0) return false;
  return selector.index() < gdt::kEntries && GdtTemplate[selector.index()] == gdt::kFlatCode64;
}
