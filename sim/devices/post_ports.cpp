// POST-code port logging, and the observers that follow the log.
#include "sim/devices/post_ports.h"

#include "platform/chipset.h"
#include "sim/cpu/processor.h"
#include "sim/devices/dword_access.h"

namespace sim::devices {

namespace {
uint32_t WidthMask(Width width) {
  return width >= kDwordBytes ? UINT32_MAX : (1u << (width * kBitsPerByte)) - 1;
}
}  // namespace

void PostPorts::Install(IoBus& bus) {
  bus.AddPorts(chipset::port::kPostCode, chipset::port::kPostCode, *this);
  bus.AddPorts(chipset::port::kPostCodeSecondary, chipset::port::kPostCodeSecondary, *this);
}

uint32_t PostPorts::In(Processor&, uint16_t port, Width width) {
  // After a 4-byte write of 0xAABBCCDD, a 1-byte read returns 0xDD.
  return last(port) & WidthMask(width);
}

void PostPorts::Out(Processor& caller, uint16_t port, Width width, uint32_t value) {
  // Masking first keeps bits above the access width out of both the log and the remembered value.
  value &= WidthMask(width);
  log_.push_back({port, width, value, caller.index(), caller.clock});
  last_[port] = value;
  // Observers run last, so one that calls last() already sees this write. The reference they get
  // points into log_, and a later write may reallocate it, so they must copy what they keep.
  for (auto& observer : observers_) observer->OnWrite(log_.back());
}

uint32_t PostPorts::last(uint16_t port) const {
  auto it = last_.find(port);
  return it == last_.end() ? 0 : it->second;
}

}  // namespace sim::devices
