// Port decoding and cascade wiring of the two interrupt controllers and the
// edge/level control registers.
#include "sim/devices/interrupt_controllers.h"

#include "platform/chipset.h"
#include "sim/devices/dword_access.h"

namespace sim::devices {

namespace port = chipset::port;
using chipset::pic::kCascadeLine;
using chipset::pic::kLinesPerController;

namespace {
// The line a spurious acknowledge reports.
constexpr unsigned kSpuriousLine = kLinesPerController - 1;
// A byte of a multi-byte access that reaches no register of this device.
constexpr uint8_t kUnclaimedByte = 0xFF;
}  // namespace

// Accesses are split into bytes and routed to the master, the slave or the edge/level registers.
// Whatever may change the slave's pending state is followed by UpdateCascade, so the master's
// cascade line stays current and Acknowledge can begin at the master.
void InterruptControllers::Install(IoBus& bus) {
  bus.AddPorts(port::kPic1Command, port::kPic1Data, *this);
  bus.AddPorts(port::kPic2Command, port::kPic2Data, *this);
  bus.AddPorts(port::kElcr1, port::kElcr2, *this);
}

uint32_t InterruptControllers::In(Processor&, uint16_t port, Width width) {
  uint32_t value = 0;
  // Each byte comes from the next port up, lowest in bits 7:0. A four-byte read at the first
  // command port therefore returns command, data and two unclaimed 0xFF bytes.
  for (unsigned i = 0; i < width; ++i) {
    value |= static_cast<uint32_t>(InByte(static_cast<uint16_t>(port + i))) << (i * kBitsPerByte);
  }
  return value;
}

void InterruptControllers::Out(Processor&, uint16_t port, Width width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    OutByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (i * kBitsPerByte)));
  }
}

uint8_t InterruptControllers::InByte(uint16_t port) {
  switch (port) {
    case port::kPic1Command:
      return master_.ReadCommand();
    case port::kPic1Data:
      return master_.ReadData();
    case port::kPic2Command:
      return slave_.ReadCommand();
    case port::kPic2Data:
      return slave_.ReadData();
    case port::kElcr1:
      return elcr_[0];
    case port::kElcr2:
      return elcr_[1];
    default:
      return kUnclaimedByte;
  }
}

void InterruptControllers::OutByte(uint16_t port, uint8_t value) {
  switch (port) {
    case port::kPic1Command:
      master_.WriteCommand(value);
      break;
    case port::kPic1Data:
      master_.WriteData(value);
      break;
    case port::kPic2Command:
      slave_.WriteCommand(value);
      break;
    case port::kPic2Data:
      slave_.WriteData(value);
      break;
    case port::kElcr1:
      elcr_[0] = value;
      // The controller needs its own copy of the trigger modes; elcr_ serves the read-back.
      master_.SetEdgeLevel(value);
      break;
    case port::kElcr2:
      elcr_[1] = value;
      slave_.SetEdgeLevel(value);
      break;
    default:
      return;  // not a port of this device: the byte goes nowhere
  }
  writes_.push_back({port, value});
  // Even a write to a mask or command register can change whether the slave has something pending,
  // so the cascade line is recomputed after every accepted byte.
  UpdateCascade();
}

uint16_t InterruptControllers::edge_level() const {
  // Bit n describes IRQ n: 0x0C in the second register yields 0x0C00, IRQs 10 and 11.
  return static_cast<uint16_t>(elcr_[0] | (elcr_[1] << kBitsPerByte));
}

void InterruptControllers::UpdateCascade() {
  if (slave_.Pending()) {
    master_.Raise(kCascadeLine);
  } else {
    master_.Lower(kCascadeLine);
  }
}

void InterruptControllers::RaiseIrq(unsigned irq) {
  if (irq < kLinesPerController) {
    master_.Raise(irq);
  } else {
    slave_.Raise(irq - kLinesPerController);
    UpdateCascade();
  }
}

void InterruptControllers::LowerIrq(unsigned irq) {
  if (irq < kLinesPerController) {
    master_.Lower(irq);
  } else {
    slave_.Lower(irq - kLinesPerController);
    UpdateCascade();
  }
}

uint8_t InterruptControllers::Acknowledge() {
  const std::optional<unsigned> line = master_.Acknowledge();
  uint8_t vector = static_cast<uint8_t>(master_.vector_base() + (line ? *line : kSpuriousLine));
  const bool cascaded = line && *line == kCascadeLine && (master_.icw3() & (1u << kCascadeLine)) != 0;
  if (cascaded) {
    const std::optional<unsigned> slaveLine = slave_.Acknowledge();
    vector = static_cast<uint8_t>(slave_.vector_base() + (slaveLine ? *slaveLine : kSpuriousLine));
    // Acknowledging may have taken the slave's last pending request, in which case the cascade
    // line must drop; if another remains, it is raised again for the next acknowledge.
    UpdateCascade();
  }
  return vector;
}

}  // namespace sim::devices
