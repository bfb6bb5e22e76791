// Declarative register values. A register is a small class whose fields are
// declared with the manual's bit range, high bit first:
//
//   struct Syscfg : MsrRegister<Syscfg, 0xC0010010> {
//     using MsrRegister::MsrRegister;
//     BASE_BIT(19, mtrr_fix_dram_mod_en);
//   };
//   Syscfg::Read().set_mtrr_fix_dram_mod_en(true).Write();
//
// Undeclared bits survive a read-modify-write. No C++ bitfields: the two
// ABIs the driver is built for lay them out differently.
#pragma once

#include "platform/base/types.h"

namespace base {

template <typename T, unsigned Hi, unsigned Lo>
constexpr T FieldMask() {
  static_assert(Hi >= Lo && Hi < sizeof(T) * 8, "field out of range");
  constexpr unsigned kWidth = Hi - Lo + 1;
  return kWidth == sizeof(T) * 8 ? static_cast<T>(~T{0}) : static_cast<T>(((T{1} << kWidth) - 1) << Lo);
}

template <typename Derived, typename T>
class RegisterValue {
 public:
  using ValueType = T;
  constexpr RegisterValue() = default;
  explicit constexpr RegisterValue(T value) : value_(value) {}
  constexpr T value() const { return value_; }

  template <unsigned Hi, unsigned Lo>
  constexpr T Field() const {
    return static_cast<T>((value_ & FieldMask<T, Hi, Lo>()) >> Lo);
  }
  template <unsigned Hi, unsigned Lo>
  constexpr Derived& SetField(T field) {
    value_ = static_cast<T>((value_ & ~FieldMask<T, Hi, Lo>()) |
                            ((static_cast<T>(field << Lo)) & FieldMask<T, Hi, Lo>()));
    return static_cast<Derived&>(*this);
  }

 private:
  T value_{};
};

}  // namespace base

#define BASE_FIELD(hi, lo, name)                   \
  constexpr ValueType name() const {               \
    return this->template Field<hi, lo>();         \
  }                                                \
  constexpr auto& set_##name(ValueType field) {    \
    return this->template SetField<hi, lo>(field); \
  }

#define BASE_BIT(bit, name)                               \
  constexpr bool name() const {                           \
    return this->template Field<bit, bit>() != 0;         \
  }                                                       \
  constexpr auto& set_##name(bool on) {                   \
    return this->template SetField<bit, bit>(on ? 1 : 0); \
  }
