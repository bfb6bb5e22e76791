// The local APIC at 0xFEE00000: its register offsets, and each register the
// driver uses as a type bound to its offset:
//
//   apic::IcrHigh().set_destination(id).Write();
//   apic::IcrLow().set_delivery_mode(apic::kDeliveryInit).Write();
#pragma once

#include "platform/base/register.h"
#include "platform/cpu.h"

namespace chipset {
namespace apic {

inline constexpr uint64_t kBase = 0xFEE00000;
inline constexpr uint32_t kId = 0x20;
inline constexpr uint32_t kVersion = 0x30;
inline constexpr uint32_t kSpuriousVector = 0xF0;
inline constexpr uint32_t kIcrLow = 0x300;
inline constexpr uint32_t kIcrHigh = 0x310;
inline constexpr uint32_t kLint0 = 0x350;
inline constexpr uint32_t kLint1 = 0x360;
inline constexpr uint32_t kIdShift = 24;

// A 32-bit register of the local APIC page, at `Offset` from its base; the
// processor that reads or writes it reaches its own APIC.
template <typename Derived, uint32_t Offset>
class ApicRegister : public base::RegisterValue<Derived, uint32_t> {
 public:
  static constexpr uint32_t kOffset = Offset;
  static constexpr uint64_t kAddress = kBase + Offset;
  using base::RegisterValue<Derived, uint32_t>::RegisterValue;
  static Derived Read() { return Derived(cpu::MmioRead32(kAddress)); }
  void Write() const { cpu::MmioWrite32(kAddress, this->value()); }
};

// The ID register: this processor's APIC ID.
struct ApicId : ApicRegister<ApicId, kId> {
  using ApicRegister::ApicRegister;
  BASE_FIELD(31, kIdShift, id);
};

// Version register; its fields are named where they are used.
struct ApicVersion : ApicRegister<ApicVersion, kVersion> {
  using ApicRegister::ApicRegister;
};
// Spurious-interrupt vector register: bit 8 enables the APIC in software.
struct SpuriousVector : ApicRegister<SpuriousVector, kSpuriousVector> {
  using ApicRegister::ApicRegister;
  BASE_BIT(8, software_enable);
};
// The local vector table entry of each of the two local interrupt lines.
#define CHIPSET_APIC_LOCAL_LINE_FIELDS \
  BASE_FIELD(10, 8, delivery_mode);    \
  BASE_BIT(13, active_low);            \
  BASE_BIT(15, level_triggered);       \
  BASE_BIT(16, masked)
struct Lint0 : ApicRegister<Lint0, kLint0> {
  using ApicRegister::ApicRegister;
  CHIPSET_APIC_LOCAL_LINE_FIELDS;
};
struct Lint1 : ApicRegister<Lint1, kLint1> {
  using ApicRegister::ApicRegister;
  CHIPSET_APIC_LOCAL_LINE_FIELDS;
};

// Interrupt command register, low half: a write sends the interrupt.
struct IcrLow : ApicRegister<IcrLow, kIcrLow> {
  using ApicRegister::ApicRegister;
  BASE_FIELD(7, 0, vector);
  BASE_FIELD(10, 8, delivery_mode);
  BASE_BIT(11, logical_destination);
  BASE_BIT(12, delivery_pending);
  BASE_BIT(14, level_assert);
  BASE_BIT(15, level_trigger);
  BASE_FIELD(19, 18, shorthand);
};
// Interrupt command register, high half: destination in bits 31:24.
struct IcrHigh : ApicRegister<IcrHigh, kIcrHigh> {
  using ApicRegister::ApicRegister;
  BASE_FIELD(31, 24, destination);
};

inline constexpr uint32_t kDeliveryFixed = 0;
inline constexpr uint32_t kDeliveryNmi = 4;
inline constexpr uint32_t kDeliveryInit = 5;
inline constexpr uint32_t kDeliveryStartup = 6;
inline constexpr uint32_t kDeliveryExtInt = 7;
inline constexpr uint32_t kShorthandNone = 0;
inline constexpr uint32_t kShorthandSelf = 1;
inline constexpr uint32_t kShorthandAllIncludingSelf = 2;
inline constexpr uint32_t kShorthandAllExcludingSelf = 3;

}  // namespace apic
}  // namespace chipset
