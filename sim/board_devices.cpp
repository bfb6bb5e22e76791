// Wiring of the board's devices.
#include "sim/board_devices.h"

#include "platform/chipset.h"
#include "sim/bus.h"
#include "sim/machine.h"

namespace sim {

namespace {

// Interim local APIC page until the device set lands: the caller's own
// registers, ICR low writes deliver IPIs.
class ApicPage final : public MmioDevice {
 public:
  explicit ApicPage(Machine& m) : m_(m) {}
  uint64_t Read(Processor& caller, uint64_t address, Width) override {
    // Only an address equal to a register's own offset matches; a read inside a register, or of
    // one not listed, returns 0, and the width plays no part.
    switch (address - chipset::apic::kBase) {
      case chipset::apic::kId:
        return caller.apic.id;
      case chipset::apic::kIcrLow:
        return caller.apic.icrLow;
      case chipset::apic::kIcrHigh:
        return caller.apic.icrHigh;
      default:
        return 0;
    }
  }
  void Write(Processor& caller, uint64_t address, Width, uint64_t value) override {
    switch (address - chipset::apic::kBase) {
      case chipset::apic::kIcrHigh:
        caller.apic.icrHigh = static_cast<uint32_t>(value);
        break;
      case chipset::apic::kIcrLow:
        caller.apic.icrLow = static_cast<uint32_t>(value);
        // The command goes out with whatever high half was stored before, so a caller writes the
        // ICR high register first and the low one last.
        m_.SendIpi(caller, caller.apic.icrLow, caller.apic.icrHigh);
        break;
      default:
        break;
    }
  }

 private:
  Machine& m_;
};

class PostPorts final : public PortDevice {
 public:
  uint32_t In(Processor&, uint16_t, Width) override { return last_; }
  void Out(Processor&, uint16_t, Width, uint32_t value) override { last_ = value; }

 private:
  uint32_t last_ = 0;
};

constexpr uint64_t kApicPageSize = 0x1000;

}  // namespace

// The bus keeps plain pointers to these devices. They sit on the heap behind `impl`, so their
// addresses hold until BoardDevices is destroyed, and the bus must not look them up after that.
struct BoardDevices::Impl {
  explicit Impl(Machine& m) : apic(m) {}
  ApicPage apic;
  PostPorts post;
  PostPorts postSecondary;
};

BoardDevices::BoardDevices(Machine& machine, IoBus& bus) : impl(std::make_unique<Impl>(machine)) {
  bus.AddMmio(chipset::apic::kBase, kApicPageSize, impl->apic);
  bus.AddPorts(chipset::port::kPostCode, chipset::port::kPostCode, impl->post);
  bus.AddPorts(chipset::port::kPostCodeSecondary, chipset::port::kPostCodeSecondary, impl->postSecondary);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
BoardDevices::~BoardDevices() = default;

std::vector<emu::MmioRange> BoardDevices::MmioRanges() const { return {{chipset::apic::kBase, kApicPageSize}}; }

}  // namespace sim
