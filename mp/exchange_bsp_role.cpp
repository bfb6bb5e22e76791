// The role exchange: the boot processor's execution context moves onto an
// awake application processor, and that processor's idle loop onto the
// former boot processor.
#include "mp/bounded_wait.h"
#include "mp/dispatch.h"
#include "mp/quiet_section.h"
#include "platform/cpu.h"

namespace {

void Hand(PROCESSOR_TABLE* table, AP_SLOT* slot, AP_DISPATCH_PROCEDURE procedure, uint64_t argument) {
  cpu::LockedIncrement8(&table->BusyCount);
  cpu::SharedStore64(&slot->Argument, argument);
  cpu::SharedStore64(&slot->Procedure, reinterpret_cast<uint64_t>(procedure));
}

// The two slots' stack tops change places: each stack goes with the
// execution context that runs on it.
void SwapStackTops(AP_SLOT* bspSlot, AP_SLOT* targetSlot) {
  cpu::SharedStore64(&targetSlot->StackTop,
                     cpu::SharedExchange64(&bspSlot->StackTop, cpu::SharedLoad64(&targetSlot->StackTop)));
}

}  // namespace

EFIAPI void ExchangeContext(uint8_t, uint64_t Record) {
  auto* record = reinterpret_cast<CONTEXT_EXCHANGE*>(Record);
  cpu::ExchangeExecutionContext(&record->Peer->IncomingStack, &record->IncomingStack);
  // On the other processor now; both records live on the stack that the new
  // boot processor runs on, which waits for the former one to finish.
  cpu::SharedStore64(&record->TargetSlot->Procedure, kBspSlotMark);
}

// The target must be idle: BusyCount is waited for first, so that a target
// still running a non-blocking procedure finishes it before its State is
// read. A target that parked meanwhile (as every processor does after an
// ordinary procedure) is refused with kNotAwake: the role procedure would
// otherwise be handed to a processor in its halt loop, and the boot
// processor, its BSP flag already cleared, would wait for ever. The caller
// restarts the target and asks again.
//
// The exchange runs in a quiet stretch; the context primitive requires
// interrupts off on both sides (the target's are off, as on every
// application processor). The stretch is left on the new boot processor:
// with interrupts off at entry they stay off on both; with the task
// priority raised, its restore turns them on on the new boot processor,
// while the former one keeps them off in its idle loop.
//
// Bounds: at the first wait, nothing is changed (kBusy). If the target does
// not finish the role procedure in time, the boot processor takes its role
// back by running the role procedure with its own index, gives the stack
// tops back and does not exchange (kTimedOut; BusyCount keeps counting the
// target). The last wait is for the former boot processor to finish the
// exchange in the target's idle loop: the exchange is made either way, but
// at the bound the result is kTimedOut (BusyCount keeps counting the former
// boot processor, so the next request sees it busy).
DISPATCH_RESULT ExchangeBspRole(PROCESSOR_TABLE* table, uint8_t target, AP_DISPATCH_PROCEDURE roleProcedure,
                                uint64_t roleArgument) {
  if (!CalledOnBsp(table)) return DISPATCH_RESULT::kCalledFromAp;
  const uint8_t bsp = BspIndexOf(table);
  if (target >= table->ProcessorCount || target == bsp) return DISPATCH_RESULT::kIndexOutOfRange;
  if (!WaitUntilZero8Within(&table->BusyCount, kProcedureWaitLimitUs)) return DISPATCH_RESULT::kBusy;
  AP_SLOT* targetSlot = &table->Slots[target];
  AP_SLOT* bspSlot = &table->Slots[bsp];
  if (cpu::SharedLoad8(&targetSlot->State) != kApAwake) return DISPATCH_RESULT::kNotAwake;

  const QUIET_SECTION quiet = EnterQuietSection();
  CONTEXT_EXCHANGE a{};
  CONTEXT_EXCHANGE b{};
  a.Peer = &b;
  a.TargetSlot = targetSlot;
  b.Peer = &a;
  b.TargetSlot = targetSlot;
  SwapStackTops(bspSlot, targetSlot);
  if (roleProcedure != nullptr) {
    Hand(table, targetSlot, roleProcedure, roleArgument);
    roleProcedure(bsp, roleArgument);
    if (!WaitUntilZero8Within(&table->BusyCount, kProcedureWaitLimitUs)) {
      roleProcedure(bsp, bsp);
      SwapStackTops(bspSlot, targetSlot);
      LeaveQuietSection(quiet);
      return DISPATCH_RESULT::kTimedOut;
    }
  }
  Hand(table, targetSlot, &ExchangeContext, reinterpret_cast<uint64_t>(&b));
  ExchangeContext(bsp, reinterpret_cast<uint64_t>(&a));
  const bool finished = WaitUntilZero8Within(&table->BusyCount, kProcedureWaitLimitUs);
  LeaveQuietSection(quiet);
  return finished ? DISPATCH_RESULT::kDispatched : DISPATCH_RESULT::kTimedOut;
}
