// The synchronisation's three pieces: the boot processor's capture, the
// application processors' restore, and the request that runs both.
#include "mtrr/msr_sync.h"

#include "mp/bounded_wait.h"
#include "mp/parking.h"
#include "mp/processor_table.h"
#include "mtrr/cache_control.h"
#include "mtrr/mtrr_registers.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/firmware_tables.h"
#include "platform/msr.h"
#include "platform/processor_family.h"

namespace {

// The boot processor's SYSCFG as the application processors receive it: its
// own value with the routing-bit modify enable (bit 19) clear, as it holds
// it itself once the capture ends. Bit 18 (routing bits in force) stays as
// the boot processor has it: forcing it on would give the application
// processors a fixed-range routing the boot processor does not use.
uint64_t SyscfgForApplicationProcessors(msr::Syscfg own) {
  return own.set_mtrr_fix_dram_mod_en(false).value();
}

void Capture(MSR_SNAPSHOT* snapshot) {
  const msr::Syscfg kept = msr::Syscfg::Read();
  msr::Syscfg(kept).set_mtrr_fix_dram_en(true).set_mtrr_fix_dram_mod_en(true).Write();
  for (uint32_t i = 0; i < snapshot->Count; ++i) {
    snapshot->Value[i] = snapshot->Msr[i] == msr::Syscfg::kNumber ? SyscfgForApplicationProcessors(kept)
                                                                  : cpu::ReadMsr(snapshot->Msr[i]);
  }
  msr::Syscfg(kept).set_mtrr_fix_dram_mod_en(false).Write();
  cpu::SharedStore8(&snapshot->Valid, 1);
}

bool NoApBusy(const void*) {
  return mProcessorTable == nullptr || !AnyApBusy(mProcessorTable);
}

}  // namespace

EFI_STATUS CaptureOrRestoreMsrs(MSR_SNAPSHOT* snapshot) {
  if (msr::ApicBase::Read().bsp()) {
    Capture(snapshot);
    return EFI_SUCCESS;
  }
  if (cpu::SharedLoad8(&snapshot->Valid) == 0) return EFI_ACCESS_DENIED;
  RestoreMsrs(snapshot->Msr, snapshot->Value, snapshot->Count);
  return EFI_SUCCESS;
}

EFIAPI void CaptureOrRestoreMsrsProcedure(VOID* Snapshot) {
  CaptureOrRestoreMsrs(static_cast<MSR_SNAPSHOT*>(Snapshot));
}

// Interrupts stay off for the whole write: a notification that ran in the
// window would find this processor with caches and MTRRs off. MSR 0x2FF
// goes back to MTRRs and fixed ranges on with default type UC: the state
// the memory-attribute path requires and keeps on every processor.
void RestoreMsrs(const uint32_t* msrList, const uint64_t* values, uint16_t count) {
  const uint32_t interrupts = cpu::GetInterruptState();
  cpu::DisableInterrupts();
  DisableCache();
  mtrr::MtrrDefType(mtrr::kDefTypeAllOff).Write();
  msr::Syscfg::Read().set_mtrr_fix_dram_en(true).set_mtrr_fix_dram_mod_en(true).Write();
  for (uint16_t i = 0; i < count; ++i) cpu::WriteMsr(msrList[i], values[i]);
  msr::Syscfg::Read().set_mtrr_fix_dram_mod_en(false).Write();
  mtrr::MtrrDefType(mtrr::kDefTypeEnabledUncached).Write();
  EnableCache();
  if (interrupts != 0) cpu::EnableInterrupts();
}

// Nothing here allocates: the snapshot lives on the caller's stack, the
// lookup and the dispatch allocate nothing, so the synchronisation may run
// from an exit-boot-services notification.
//
// An application processor still running an earlier non-blocking request
// would make StartupAllAPs refuse the whole synchronisation (EFI_NOT_READY,
// which every caller ignores), leaving every processor with its old MSRs.
// So the request first waits, within the engine's procedure bound, until no
// application processor is busy; past the bound the refusal is returned.
// The wait comes before the capture: a notification that runs during it
// (a memory-attribute commit, say) changes what the boot processor holds,
// and a capture taken earlier would undo that on every application
// processor. From the capture to the end of the dispatch interrupts are
// off, so nothing changes the boot processor's MSRs between the two; the
// dispatch restarts the application processors with interrupts off anyway.
//
// StartupAllAPs runs the restore on disabled application processors too
// (the enabled flags do not restrict dispatch); a processor that does not
// answer its restart is passed over and keeps its own MSRs.
EFI_STATUS SyncMsrsToAllProcessors() {
  MSR_SNAPSHOT snapshot;
  FillMsrSnapshotList(&snapshot, IsFamily15hModel6x());
  VOID* interface = nullptr;
  EFI_STATUS status =
      mDriverTables.BootServices->LocateProtocol(&EFI_MP_SERVICES_PROTOCOL_GUID, nullptr, &interface);
  if (EFI_ERROR(status)) return status;
  auto* mp = static_cast<EFI_MP_SERVICES_PROTOCOL*>(interface);
  PollWithin(&NoApBusy, nullptr, kProcedureWaitLimitUs);
  const uint32_t interrupts = cpu::GetInterruptState();
  cpu::DisableInterrupts();
  status = CaptureOrRestoreMsrs(&snapshot);
  if (!EFI_ERROR(status))
    status = mp->StartupAllAPs(mp, &CaptureOrRestoreMsrsProcedure, false, nullptr, 0, &snapshot, nullptr);
  if (interrupts != 0) cpu::EnableInterrupts();
  return status;
}
