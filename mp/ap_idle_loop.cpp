// The application processor's side of the dispatch engine: the idle loop
// that waits for a procedure in its slot and runs it, parks when asked
// (the way into the halt loop is mp/ap_park.cpp), and finishes a role
// exchange on the former BSP.
#include "mp/ap_code.h"
#include "mp/ap_park.h"
#include "mp/bsp_role.h"
#include "platform/cpu.h"

namespace {

uint64_t AddressOf(AP_DISPATCH_PROCEDURE procedure) {
  return reinterpret_cast<uint64_t>(procedure);
}

// The end of a procedure after which the processor stays awake. Here
// Procedure is cleared before BusyCount is lowered: the BSP waits for
// BusyCount 0 and then stores the next procedure into this same slot (the
// role exchange follows the role procedure), so a clear that came after the
// decrement could wipe out that next procedure.
void FinishStayingAwake(PROCESSOR_TABLE* table, AP_SLOT* slot) {
  cpu::SharedStore64(&slot->Procedure, 0);
  cpu::LockedDecrement8(&table->BusyCount);
}

}  // namespace

// Interrupts stay disabled throughout; the loop runs on the AP's own stack.
// Table, Slot and SlotIndex live in this frame: after a role exchange the
// frame is the target's, continued by the former BSP (see below).
extern "C" [[noreturn]] EFIAPI void ApIdleLoop(PROCESSOR_TABLE* Table, AP_SLOT* Slot, uint64_t SlotIndex) {
  for (;;) {
    cpu::Pause();
    // A procedure already handed out runs before a request to park is
    // obeyed: the processor then parks at its end, and the BSP, which
    // counts it in BusyCount, is not left waiting for a routine nobody runs.
    const uint64_t procedure = cpu::SharedLoad64(&Slot->Procedure);
    if (procedure == 0) {
      // An idle processor asked to park: its slot reads State 1 and Procedure 0.
      if (cpu::SharedLoad8(&Slot->State) == kApParked) CountAndPark(Table);
      continue;
    }
    // The BSP stores Argument before Procedure; the acquire load of
    // Procedure orders this read after it.
    const uint64_t argument = cpu::SharedLoad64(&Slot->Argument);
    reinterpret_cast<AP_DISPATCH_PROCEDURE>(procedure)(static_cast<uint8_t>(SlotIndex), argument);

    const uint64_t after = cpu::SharedLoad64(&Slot->Procedure);
    if (after == kBspSlotMark) {
      // The call returned on the far side of a role exchange: this is the
      // former BSP, on the target's stack, and Slot/SlotIndex are the
      // target's, which now holds the BSP mark. BspIndex takes the target's
      // index; the former BSP's own slot loses the mark and becomes this
      // processor's idle slot.
      const uint8_t former = cpu::SharedExchange8(&Table->BspIndex, static_cast<uint8_t>(SlotIndex));
      Slot = &Table->Slots[former];
      SlotIndex = former;
      FinishStayingAwake(Table, Slot);
    } else if (after == AddressOf(&SetBspRole)) {
      FinishStayingAwake(Table, Slot);
    } else {
      ParkAfterProcedure(Table, Slot);
    }
  }
}
