// The restart of one parked application processor through the trampoline
// and ApRestartEntry, with low memory saved into and restored from the
// start-up block's buffer: nothing is allocated or freed, as the restart
// also runs from exit-boot-services notifications.
#include "mp/ap_code.h"
#include "mp/ap_mailbox.h"
#include "mp/bounded_wait.h"
#include "mp/quiet_section.h"
#include "mp/startup.h"
#include "mp/startup_ipis.h"
#include "platform/firmware_tables.h"

namespace {

bool OneArrived(const void*) {
  return MailboxArrivedCount() == 1;
}

// The processor has been stopped by INIT. If it was stopped inside
// ApRestartEntry after its slot went awake and HaltedCount down, both are
// put back: the slot reads parked and counted, as before the attempt.
void KeepParked(PROCESSOR_TABLE* table, AP_SLOT* slot) {
  if (cpu::SharedLoad8(&slot->State) == kApParked) return;
  cpu::SharedStore8(&slot->State, kApParked);
  cpu::LockedIncrement8(&table->HaltedCount);
}

}  // namespace

bool WakeOneAp(PROCESSOR_TABLE* table, uint8_t apicId) {
  if (mStartupBlock == nullptr || table != &mStartupBlock->Table) return false;
  const QUIET_SECTION quiet = EnterQuietSection();
  SaveLowMemory(&mStartupBlock->Save);
  FillMailbox(table, ApRestartEntry);
  SendRestartTo(apicId);
  const bool arrived = PollWithin(&OneArrived, nullptr, kRestartArrivalLimitUs);
  if (!arrived) {
    // A processor that answers late would run the restored contents of low
    // memory, or a later wake's trampoline with that wake's slot index and
    // stack: stop it first. Its slot keeps State 1 and gets no work.
    SendInitTo(apicId);
    mDriverTables.BootServices->Stall(kInitLandingUs);
    KeepParked(table, &table->Slots[cpu::SharedLoad64(&table->StartParameter)]);
  }
  RestoreLowMemory(&mStartupBlock->Save);
  LeaveQuietSection(quiet);
  return arrived;
}
