// DisableCache and EnableCache on the calling processor, through CR0's CD
// and NW bits.
#include "mtrr/cache_control.h"

#include "mtrr/mtrr_registers.h"
#include "platform/cpu.h"

void DisableCache() {
  cpu::WriteBackInvalidateCaches();
  cpu::WriteCr0(cpu::ReadCr0() | mtrr::kCr0CachesOff);
  cpu::WriteBackInvalidateCaches();
}

void EnableCache() {
  cpu::WriteCr0(cpu::ReadCr0() & ~mtrr::kCr0CachesOff);
  cpu::WriteBackInvalidateCaches();
}
