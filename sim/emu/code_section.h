// The range the linker gives the project's machine code (the bootcpu_code
// section of platform/asm.h), and the page-granular range the emulator maps
// for it.
#pragma once

#include <cstdint>

namespace sim::emu {

struct CodeRange {
  uint64_t start = 0;  // first byte of machine code (page-aligned)
  uint64_t end = 0;    // one past the last byte of machine code
  bool empty() const { return end <= start; }
};

// Empty when the program links no machine code.
CodeRange MachineCode();
// MachineCode() rounded out to whole pages: what an engine maps. The bytes
// between MachineCode().end and MappedMachineCode().end belong to whatever
// the linker placed after the section (often native code): the engine treats
// a fetch there as a call to native code.
CodeRange MappedMachineCode();

}  // namespace sim::emu
