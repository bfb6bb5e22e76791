// Memory-mapped registers and fixed physical memory. Boot services run with
// memory identity-mapped, so a physical address is the pointer itself;
// volatile accesses keep each one a single load or store of its width.
#include "platform/cpu.h"

namespace cpu {

namespace {

template <typename T>
volatile T* At(uint64_t address) {
  return reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address));
}

}  // namespace

uint8_t MmioRead8(uint64_t address) {
  return *At<uint8_t>(address);
}
void MmioWrite8(uint64_t address, uint8_t value) {
  *At<uint8_t>(address) = value;
}
uint32_t MmioRead32(uint64_t address) {
  return *At<uint32_t>(address);
}
void MmioWrite32(uint64_t address, uint32_t value) {
  *At<uint32_t>(address) = value;
}

uint8_t ReadPhysical8(uint64_t address) {
  return *At<uint8_t>(address);
}
uint32_t ReadPhysical32(uint64_t address) {
  return *At<uint32_t>(address);
}
uint64_t ReadPhysical64(uint64_t address) {
  return *At<uint64_t>(address);
}
void WritePhysical8(uint64_t address, uint8_t value) {
  *At<uint8_t>(address) = value;
}
void WritePhysical32(uint64_t address, uint32_t value) {
  *At<uint32_t>(address) = value;
}
void WritePhysical64(uint64_t address, uint64_t value) {
  *At<uint64_t>(address) = value;
}

// Byte loops: the range may start at physical address 0, and the volatile
// accesses keep the compiler from turning the loop into a memcpy call.
void CopyToPhysical(uint64_t address, const void* source, uint32_t length) {
  volatile uint8_t* to = At<uint8_t>(address);
  const auto* from = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < length; ++i) {
    to[i] = from[i];
  }
}

void CopyFromPhysical(void* destination, uint64_t address, uint32_t length) {
  const volatile uint8_t* from = At<uint8_t>(address);
  auto* to = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < length; ++i) {
    to[i] = from[i];
  }
}

}  // namespace cpu
