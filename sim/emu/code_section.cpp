// Locates the project's machine code through the start and stop symbols the
// host linker defines for the bootcpu_code section.
#include "sim/emu/code_section.h"

extern "C" {
extern uint8_t __start_bootcpu_code[] __attribute__((weak));
extern uint8_t __stop_bootcpu_code[] __attribute__((weak));
}

namespace sim::emu {

namespace {
constexpr uint64_t kMappingPage = 0x1000;  // the emulator maps whole 4 KB pages
}  // namespace

CodeRange MachineCode() {
  if (__start_bootcpu_code == nullptr || __stop_bootcpu_code == nullptr) return {};
  return {reinterpret_cast<uint64_t>(__start_bootcpu_code), reinterpret_cast<uint64_t>(__stop_bootcpu_code)};
}

CodeRange MappedMachineCode() {
  const CodeRange code = MachineCode();
  if (code.empty()) return {};
  return {code.start & ~(kMappingPage - 1), (code.end + kMappingPage - 1) & ~(kMappingPage - 1)};
}

}  // namespace sim::emu
