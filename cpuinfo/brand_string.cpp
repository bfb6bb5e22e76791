// The brand string read from CPUID 80000002h-80000004h.
#include "cpuinfo/brand_string.h"

#include "cpuinfo/record_registers.h"
#include "platform/cpu.h"

namespace {
constexpr char kBlank = ' ';
constexpr uint32_t kBytesPerWord = 4;
constexpr uint32_t kBitsPerByte = 8;

// Stores the lowest byte first, the order in which CPUID packs text: 0x64636261 becomes "abcd".
// Returns the position after the word, so calls chain.
char* StoreWord(char* at, uint32_t word) {
  for (uint32_t b = 0; b < kBytesPerWord; ++b) *at++ = static_cast<char>(word >> (b * kBitsPerByte));
  return at;
}
}  // namespace

char* FillBrandString(char* block) {
  char* at = block;
  for (uint32_t i = 0; i < cpuid::kBrandStringLeaves; ++i) {
    const cpu::CpuidRegisters r = cpu::Cpuid(cpuid::kBrandStringFirst + i);
    at = StoreWord(at, r.eax);
    at = StoreWord(at, r.ebx);
    at = StoreWord(at, r.ecx);
    at = StoreWord(at, r.edx);
  }
  // The NUL has to be in place before the scan below, because it stops the scan in an all-blank
  // string.
  block[brand::kCharacters] = '\0';
  char* first = block;
  while (*first == kBlank) ++first;
  return first;
}
