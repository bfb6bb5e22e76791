// Control registers and RFLAGS as typed values.
#pragma once

#include "platform/base/register.h"

namespace cr {

struct Cr0 : base::RegisterValue<Cr0, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(0, pe);
  BASE_BIT(1, mp);
  BASE_BIT(4, et);
  BASE_BIT(5, ne);
  BASE_BIT(29, nw);
  BASE_BIT(30, cd);
  BASE_BIT(31, pg);
};
// CR0 after reset or INIT: CD, NW and ET set.
inline constexpr uint64_t kCr0ResetValue = 0x60000010;

struct Cr4 : base::RegisterValue<Cr4, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(5, pae);
  BASE_BIT(7, pge);
  BASE_BIT(9, osfxsr);
  BASE_BIT(10, osxmmexcpt);
};

struct Rflags : base::RegisterValue<Rflags, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(0, cf);
  BASE_BIT(2, pf);
  BASE_BIT(4, af);
  BASE_BIT(6, zf);
  BASE_BIT(7, sf);
  BASE_BIT(8, tf);
  BASE_BIT(9, interrupt_enable);
  BASE_BIT(10, df);
  BASE_BIT(11, of);
  BASE_BIT(14, nt);
  BASE_BIT(16, rf);
};
// Bit 1 of RFLAGS always reads as 1.
inline constexpr uint64_t kRflagsReserved1 = 0x2;

// x87 control word and MXCSR loaded by the floating-point set-up: all
// exceptions masked, round to nearest, extended precision.
inline constexpr uint16_t kX87ControlWordDefault = 0x037F;
inline constexpr uint32_t kMxcsrDefault = 0x1F80;

}  // namespace cr
