// Register decoding of the local APIC page for the calling processor.
#include "sim/devices/local_apic.h"

#include "platform/chipset.h"
#include "sim/cpu/processor.h"
#include "sim/devices/dword_access.h"

namespace sim::devices {

namespace apic = chipset::apic;

namespace {
// The delivery-status bit always reads idle: an IPI is delivered at once.
uint32_t WithoutDeliveryStatus(uint32_t icrLow) {
  // The bit is cleared both when the register is stored and when it is read, so software polling
  // for the end of a send sees idle on its first read.
  return apic::IcrLow(icrLow).set_delivery_pending(false).value();
}
}  // namespace

void LocalApicPage::Install(IoBus& bus) {
  bus.AddMmio(apic::kBase, kSize, *this);
}

uint64_t LocalApicPage::Read(Processor& caller, uint64_t address, Width width) {
  // The window base is subtracted first, so ReadRegister works on offsets within the page, the
  // form its case labels use.
  return ReadBytes(address - apic::kBase, width,
                   [&](uint64_t offset) { return ReadRegister(caller, static_cast<uint32_t>(offset)); });
}

void LocalApicPage::Write(Processor& caller, uint64_t address, Width width, uint64_t value) {
  WriteBytes(address - apic::kBase, width, value, [&](uint64_t offset, uint32_t bits, uint32_t mask) {
    WriteRegister(caller, static_cast<uint32_t>(offset), bits, mask);
  });
}

uint32_t LocalApicPage::other_register(int processor, uint32_t offset) const {
  auto it = others_.find({processor, offset});
  // A lookup with find leaves the map unchanged, so reading a register that was never written
  // creates no entry for it.
  return it == others_.end() ? 0 : it->second;
}

uint32_t LocalApicPage::ReadRegister(Processor& caller, uint32_t offset) const {
  const LocalApicState& state = caller.apic;
  switch (offset) {
    case apic::kId:
      return state.id;
    case apic::kVersion:
      return state.version;
    case apic::kSpuriousVector:
      return state.spuriousVector;
    case apic::kIcrLow:
      return WithoutDeliveryStatus(state.icrLow);
    case apic::kIcrHigh:
      return state.icrHigh;
    case apic::kLint0:
      return state.lint0;
    case apic::kLint1:
      return state.lint1;
    default:
      return other_register(caller.index(), offset);
  }
}

void LocalApicPage::WriteRegister(Processor& caller, uint32_t offset, uint32_t bits, uint32_t mask) {
  LocalApicState& state = caller.apic;
  switch (offset) {
    case apic::kId:
      state.id = Merge(state.id, bits, mask);
      return;
    case apic::kVersion:
      // Without this case the write would fall to the default branch and be stored in others_,
      // while ReadRegister went on answering from state.version.
      return;  // read-only
    case apic::kSpuriousVector:
      state.spuriousVector = Merge(state.spuriousVector, bits, mask);
      return;
    case apic::kIcrLow:
      // The merged value is stored before the callback runs, so a partial write sends the whole
      // command word and not just the bytes written. The callback also receives icrHigh as it
      // stands now, so the destination half must be written before this one.
      state.icrLow = WithoutDeliveryStatus(Merge(state.icrLow, bits, mask));
      // Writing the low half sends the command.
      if (sendIpi_) sendIpi_(caller, state.icrLow, state.icrHigh);
      return;
    case apic::kIcrHigh:
      state.icrHigh = Merge(state.icrHigh, bits, mask);
      return;
    case apic::kLint0:
      state.lint0 = Merge(state.lint0, bits, mask);
      return;
    case apic::kLint1:
      state.lint1 = Merge(state.lint1, bits, mask);
      return;
    default: {
      // The index operator creates a missing entry as 0, so the first partial write merges into
      // zero. The processor index in the key keeps one processor's value from showing up on
      // another.
      uint32_t& other = others_[{caller.index(), offset}];
      other = Merge(other, bits, mask);
      return;
    }
  }
}

}  // namespace sim::devices
