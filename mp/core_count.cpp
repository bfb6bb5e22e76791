// The processor count, from the source each family reports it in.
#include "mp/core_count.h"

#include "mp/processor_table.h"
#include "platform/cpu.h"
#include "platform/processor_family.h"

// A count above kMaxProcessors is clamped to it: the processor table and
// mApEnabled have that many entries, and the start-up sizes everything from
// this count. Processors beyond it are not counted, but a broadcast start-up
// reaches them all the same: the start-up must keep the surplus out of the
// table (its count of started processors is clamped to the same bound) and
// must not let them go on reading the mailbox or the table's StartParameter.
uint32_t GetCoreCount() {
  uint32_t minusOne;
  if (IsFamily15hModel6x()) {
    minusOne = mp::NodeId::Read().core_count_minus_one();
  } else {
    minusOne = mp::AddressSizesEcx(cpu::Cpuid(mp::kCpuidAddressSizes).ecx).core_count_minus_one();
  }
  const uint32_t count = minusOne + 1;
  return count > kMaxProcessors ? kMaxProcessors : count;
}
