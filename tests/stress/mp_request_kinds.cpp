// The table of request kinds a sequence draws from: StartupAllAPs blocking,
// one AP after another and with a WaitEvent; StartupThisAP blocking and
// with a WaitEvent; SwitchBSP with and without the old BSP; EnableDisableAP;
// refused arguments; and a pause that lets busy procedures end. Each row
// makes its call and records what the model expects of it.
#include "mp/processor_table.h"
#include "platform/cpu.h"
#include "platform/efi/status.h"
#include "tests/stress/mp_sequence_model.h"

namespace mp_stress {

namespace {

constexpr uint64_t kMaxPauseUs = 3000;

bool Always(const Sequence&) {
  return true;
}
bool HasAp(const Sequence& s) {
  return s.count() > 1;
}

// StartupAllAPs without an event blocks until every AP has finished; with
// one AP after another it blocks too and signals the event before it
// returns; with an event and all at once it returns while they run.
void StartupAll(Sequence& s, bool singleThread, bool withEvent, const char* kind) {
  Request& r = s.NewRequest(kind, withEvent);
  const bool wasBusy = s.AnyApBusy();
  const EFI_STATUS status =
      s.mp->StartupAllAPs(s.mp, &StressProcedure, singleThread, r.event, 0, &r, nullptr);
  s.CheckBusyAnswer(status, wasBusy, &r);
  if (status != EFI_SUCCESS) return;
  r.dispatched = true;  // on a board of one processor, to no AP at all
  for (uint8_t i = 0; i < s.count(); ++i) {
    if (i != s.bsp) s.ExpectOn(r, i);
  }
  const bool blocking = singleThread || !withEvent;
  if (blocking && cpu::SharedLoad32(&r.ended) != r.expectedApics.size())
    s.Fail("a blocking StartupAllAPs returned with " + std::to_string(cpu::SharedLoad32(&r.ended)) + " of " +
           std::to_string(r.expectedApics.size()) + " APs finished;" + s.SlotStates());
  if (singleThread && withEvent && cpu::SharedLoad32(&r.signals) != 1)
    s.Fail("one AP after another: the event was not signalled once before the return");
}

void AllBlocking(Sequence& s) {
  StartupAll(s, false, false, "StartupAllAPs blocking");
}
void AllSingleThread(Sequence& s) {
  StartupAll(s, true, s.rng() % 2 == 0, "StartupAllAPs single-thread");
}
void AllWithEvent(Sequence& s) {
  StartupAll(s, false, true, "StartupAllAPs with WaitEvent");
}

void ThisAp(Sequence& s, bool withEvent, const char* kind) {
  const uint8_t target = s.RandomAp();
  Request& r = s.NewRequest(kind, withEvent);
  const bool wasBusy = s.SlotBusy(target);
  const EFI_STATUS status = s.mp->StartupThisAP(s.mp, &StressProcedure, target, r.event, 0, &r, nullptr);
  s.CheckBusyAnswer(status, wasBusy, &r);
  if (status != EFI_SUCCESS) return;
  s.ExpectOn(r, target);
  if (!withEvent && cpu::SharedLoad32(&r.ended) != 1)
    s.Fail("a blocking StartupThisAP returned before its AP had finished");
}

void ThisBlocking(Sequence& s) {
  ThisAp(s, false, "StartupThisAP blocking");
}
void ThisWithEvent(Sequence& s) {
  ThisAp(s, true, "StartupThisAP with WaitEvent");
}

void Switch(Sequence& s) {
  const uint8_t target = s.RandomAp();
  const bool enableOld = s.rng() % 2 == 0;
  const bool wasBusy = s.AnyApBusy();
  const uint8_t former = s.bsp;
  s.callName += enableOld ? " (old BSP enabled)" : " (old BSP parked)";
  const EFI_STATUS status = s.mp->SwitchBSP(s.mp, target, enableOld);
  s.CheckBusyAnswer(status, wasBusy, nullptr);
  if (status != EFI_SUCCESS) return;
  s.bsp = target;
  s.slots[target].parked = false;
  s.slots[former].parked = !enableOld;
  if (s.machine.bsp_index() != s.slots[target].machineIndex)
    s.Fail("after SwitchBSP the firmware runs on machine cpu" + std::to_string(s.machine.bsp_index()) +
           ", not on the target's cpu" + std::to_string(s.slots[target].machineIndex));
  s.EnableInterrupts();
}

void EnableDisable(Sequence& s) {
  const uint8_t target = s.RandomAp();
  const bool enable = s.rng() % 2 == 0;
  const EFI_STATUS status = s.mp->EnableDisableAP(s.mp, target, enable, nullptr);
  if (status != EFI_SUCCESS) return s.Fail("EnableDisableAP of an AP answered " + std::to_string(status));
  s.slots[target].enabled = enable;
}

// Arguments every member refuses, with nothing changed (the checks after
// the call see the table, the flags and the requests as they were).
void Refused(Sequence& s) {
  Request& r = s.NewRequest("refused", false);
  const UINTN beyond = s.count();
  const EFI_STATUS results[] = {
      s.mp->StartupThisAP(s.mp, &StressProcedure, s.bsp, nullptr, 0, &r, nullptr),
      s.mp->StartupThisAP(s.mp, &StressProcedure, beyond, nullptr, 0, &r, nullptr),
      s.mp->StartupAllAPs(s.mp, nullptr, false, nullptr, 0, &r, nullptr),
      s.mp->SwitchBSP(s.mp, s.bsp, true),
      s.mp->SwitchBSP(s.mp, beyond, false),
      s.mp->EnableDisableAP(s.mp, s.bsp, false, nullptr),
      s.mp->EnableDisableAP(s.mp, beyond, true, nullptr),
  };
  for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i) {
    if (results[i] != EFI_INVALID_PARAMETER)
      s.Fail("refusal " + std::to_string(i) + " answered " + std::to_string(results[i]));
  }
}

// Busy procedures go on while the BSP waits a while; a later call may find
// them finished or still running.
void Pause(Sequence& s) {
  s.st->BootServices->Stall(s.rng() % kMaxPauseUs);
}

}  // namespace

const std::vector<RequestKind>& RequestKinds() {
  static const std::vector<RequestKind> kinds = {
      {"StartupAllAPs blocking", 3, Always, AllBlocking},
      {"StartupAllAPs single-thread", 2, Always, AllSingleThread},
      {"StartupAllAPs with WaitEvent", 3, Always, AllWithEvent},
      {"StartupThisAP blocking", 3, HasAp, ThisBlocking},
      {"StartupThisAP with WaitEvent", 4, HasAp, ThisWithEvent},
      {"SwitchBSP", 3, HasAp, Switch},
      {"EnableDisableAP", 1, HasAp, EnableDisable},
      {"refused arguments", 1, HasAp, Refused},
      {"pause", 2, Always, Pause},
  };
  return kinds;
}

}  // namespace mp_stress
