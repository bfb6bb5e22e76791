// The GDT template and the GDTR image of its copy.
#include "interrupts/gdt.h"

constinit const uint64_t GdtTemplate[gdt::kEntries] = {
    gdt::kNullDescriptor, gdt::kFlatData, gdt::kFlatCode32, gdt::kFlatData,       gdt::kFlatCode32,
    gdt::kNullDescriptor, gdt::kFlatData, gdt::kFlatCode64, gdt::kNullDescriptor,
};

constinit cpu::DescriptorTablePointer mGdtr = {0, 0};
