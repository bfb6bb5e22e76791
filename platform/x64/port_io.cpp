// Port I/O. The port goes in DX (or an immediate for ports below 0x100).
// Every access carries a memory clobber: memory a device reads or writes
// stays ordered with the port access that starts or reports the transfer.
#include "platform/cpu.h"

namespace cpu {

uint8_t In8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void Out8(uint16_t port, uint8_t value) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void Out16(uint16_t port, uint16_t value) {
  asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

uint32_t In32(uint16_t port) {
  uint32_t value;
  asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void Out32(uint16_t port, uint32_t value) {
  asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

}  // namespace cpu
