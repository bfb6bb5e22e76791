// The bounded waits: a condition polled between Stall calls of growing
// length, up to the bound.
#include "mp/bounded_wait.h"

#include "platform/cpu.h"
#include "platform/firmware_tables.h"

bool PollWithin(WAIT_CONDITION done, const void* context, uint32_t limitUs) {
  uint32_t waited = 0;
  uint32_t interval = 1;
  for (;;) {
    // Tested before the bound, so a limit of 0 still polls once, and a condition that comes true
    // during the last Stall counts as met.
    if (done(context)) return true;
    if (waited >= limitUs) return false;
    uint32_t step = interval;
    // The last step is cut to what is left: a limit of 10 gives steps of 1, 2, 4 and 3.
    if (step > limitUs - waited) step = limitUs - waited;
    mDriverTables.BootServices->Stall(step);
    waited += step;
    if (interval < kPollIntervalMaxUs) interval *= 2;
  }
}

namespace {

bool IsZero8(const void* location) {
  return cpu::SharedLoad8(static_cast<const volatile uint8_t*>(location)) == 0;
}

bool IsZero64(const void* location) {
  return cpu::SharedLoad64(static_cast<const volatile uint64_t*>(location)) == 0;
}

}  // namespace

bool WaitUntilZero8Within(const volatile uint8_t* location, uint32_t limitUs) {
  // The cast drops volatile only to fit the const void* context; IsZero8 puts it back before
  // loading.
  return PollWithin(&IsZero8, const_cast<const uint8_t*>(location), limitUs);
}

bool WaitUntilZero64Within(const volatile uint64_t* location, uint32_t limitUs) {
  return PollWithin(&IsZero64, const_cast<const uint64_t*>(location), limitUs);
}
