// SwitchBSP: the boot-processor role moved onto an application processor
// with every legacy interrupt line, SMIs and the boot processor's own
// interrupts held off for the whole exchange.
#include "mp/bsp_role.h"
#include "mp/dispatch.h"
#include "mp/mp_services.h"
#include "mp/mp_services_internal.h"
#include "mp/smi_masking.h"
#include "platform/chipset.h"
#include "platform/cpu.h"

namespace {

namespace port = chipset::port;

constexpr uint8_t kAllLinesMasked = 0xFF;

struct LegacyMasks {
  uint8_t slave;
  uint8_t master;
};

LegacyMasks MaskLegacyLines() {
  const LegacyMasks saved{.slave = cpu::In8(port::kPic2Data), .master = cpu::In8(port::kPic1Data)};
  cpu::Out8(port::kPic2Data, kAllLinesMasked);
  cpu::Out8(port::kPic1Data, kAllLinesMasked);
  return saved;
}

void RestoreLegacyLines(LegacyMasks saved) {
  cpu::Out8(port::kPic2Data, saved.slave);
  cpu::Out8(port::kPic1Data, saved.master);
}

}  // namespace

// Refusals, before any port, SMI or interrupt state is touched: from an AP
// (kMpCalledFromAp); the BSP's number or one out of range
// (EFI_INVALID_PARAMETER); and EFI_NOT_READY while any AP still runs a
// procedure. A target busy with an earlier non-blocking request would park
// when it ends, and the role procedure would then be handed to a processor
// in its halt loop; another busy AP would keep the exchange waiting with
// every interrupt held off. Refusing leaves the caller to wait for its event
// and ask again.
//
// Interrupts: the boot processor's are turned off before the target is
// restarted and nothing turns them on again: the engine's restarts and the
// exchange leave a caller's disabled interrupts alone (they raise the task
// priority only when interrupts are on, and RestoreTPL below TPL_HIGH_LEVEL
// would turn them on). The target runs with interrupts off like every AP.
// So both processors have interrupts off throughout, and afterwards: the
// caller continues on the new BSP with interrupts off (its next RestoreTPL
// below TPL_HIGH_LEVEL turns them on there), and the former BSP idles or
// parks with them off as an AP does.
//
// A target that does not answer its restart leaves the role where it was:
// EFI_SUCCESS, as for a switch made. A target that takes the role procedure
// but does not finish it within the engine's bound: the role stays here,
// EFI_TIMEOUT. A former BSP that does not finish the exchange within the
// bound: the role has moved, EFI_TIMEOUT.
EFI_STATUS SwitchBSP(EFI_MP_SERVICES_PROTOCOL*, UINTN ProcessorNumber, BOOLEAN EnableOldBSP) {
  PROCESSOR_TABLE* table = mMpServices.Table;
  if (!CalledOnBsp(table)) return kMpCalledFromAp;
  if (!IsApNumber(table, ProcessorNumber)) return EFI_INVALID_PARAMETER;
  if (AnyApBusy(table)) return EFI_NOT_READY;
  const auto target = static_cast<uint8_t>(ProcessorNumber);

  const LegacyMasks masks = MaskLegacyLines();
  const bool smiWasEnabled = IsSmiEnabled();
  if (smiWasEnabled) DisableSmi();
  cpu::DisableInterrupts();
  RewakeAp(table, target);  // a parked target is restarted; an awake one is left alone
  const uint8_t formerBsp = BspIndexOf(table);
  const DISPATCH_RESULT result = ExchangeBspRole(table, target, &SetBspRole, target);
  // From here on the caller runs on whichever processor holds the role.
  if (smiWasEnabled) EnableSmi();
  RestoreLegacyLines(masks);
  if (!EnableOldBSP && BspIndexOf(table) != formerBsp && formerBsp < table->ProcessorCount)
    cpu::SharedStore8(&table->Slots[formerBsp].State, kApParked);
  if (result == DISPATCH_RESULT::kTimedOut || result == DISPATCH_RESULT::kBusy) return MpStatusOf(result);
  return EFI_SUCCESS;
}
