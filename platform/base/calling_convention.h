// The firmware's calling convention, in both builds: the firmware tables, the
// protocols and every compiled function that machine code calls, or that
// calls machine code, use it.
#pragma once

#define EFIAPI __attribute__((ms_abi))
