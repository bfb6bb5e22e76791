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

// The fields a register has declared so far, for the overlap check: each
// BASE_FIELD/BASE_BIT declares (never defines) one more overload of
// base_declared_fields, taking FieldRank<count> and returning the
// FieldSet of every field up to it. A call with the highest rank picks the
// latest overload, so a field's declaration sees all the fields above it
// and refuses to share a bit with them. Nothing is evaluated or emitted:
// the calls appear in decltype only.
template <unsigned N>
struct FieldRank : FieldRank<N - 1> {};
template <>
struct FieldRank<0> {};
inline constexpr unsigned kMaxFields = 64;  // one bit each at most

template <unsigned Count, uint64_t Mask>
struct FieldSet {
  static constexpr unsigned kCount = Count;
  static constexpr uint64_t kMask = Mask;
};

template <typename Derived, typename T>
class RegisterValue {
 public:
  using ValueType = T;
  // No field declared yet.
  static auto base_declared_fields(FieldRank<0>) -> FieldSet<0, 0>;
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

// Every bit a complete register type has declared as a field.
template <typename Register>
inline constexpr uint64_t kDeclaredFieldBits =
    decltype(Register::base_declared_fields(FieldRank<kMaxFields>{}))::kMask;

}  // namespace base

// Records bits hi..lo as field `name` of the register being declared, and
// refuses them at compile time when a field declared above holds any of
// them.
#define BASE_DECLARE_FIELD_BITS(hi, lo, name)                                                                \
  using base_fields_before_##name = decltype(base_declared_fields(::base::FieldRank<::base::kMaxFields>{})); \
  static_assert((base_fields_before_##name::kMask & ::base::FieldMask<uint64_t, hi, lo>()) == 0,             \
                "field " #name " overlaps a field declared before it");                                      \
  static auto base_declared_fields(::base::FieldRank<base_fields_before_##name::kCount + 1>)                 \
      ->::base::FieldSet<base_fields_before_##name::kCount + 1,                                              \
                         base_fields_before_##name::kMask | ::base::FieldMask<uint64_t, hi, lo>()>;

#define BASE_FIELD(hi, lo, name)                   \
  BASE_DECLARE_FIELD_BITS(hi, lo, name)            \
  constexpr ValueType name() const {               \
    return this->template Field<hi, lo>();         \
  }                                                \
  constexpr auto& set_##name(ValueType field) {    \
    return this->template SetField<hi, lo>(field); \
  }

#define BASE_BIT(bit, name)                               \
  BASE_DECLARE_FIELD_BITS(bit, bit, name)                 \
  constexpr bool name() const {                           \
    return this->template Field<bit, bit>() != 0;         \
  }                                                       \
  constexpr auto& set_##name(bool on) {                   \
    return this->template SetField<bit, bit>(on ? 1 : 0); \
  }
