// Parts of the start-up declared for its tests.
#pragma once

#include "mp/startup_block.h"

// The 32-bit address the restart entry loads the IDT pseudo-descriptor
// from: `idtr` itself when it lies below 4 GB; else a copy in `block`, which
// does (the driver image may be loaded above 4 GB).
uint32_t IdtDescriptorAddress(const cpu::DescriptorTablePointer* idtr, STARTUP_BLOCK* block);
