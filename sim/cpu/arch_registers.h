// A processor's architectural system registers: control registers, EFER,
// the descriptor-table registers, the segment selectors and the interrupt
// flag. The processor holds them across execution contexts; the emulator
// loads them into an engine and reads them back.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

namespace sim {

struct SegmentSelectors {
  uint16_t cs, ds, es, ss, fs, gs;
};

struct ArchRegisters {
  uint64_t cr0, cr2, cr3, cr4, cr8, efer;
  cpu::DescriptorTablePointer gdtr, idtr;
  SegmentSelectors segments;
  bool interruptFlag;  // RFLAGS.IF
};

}  // namespace sim
