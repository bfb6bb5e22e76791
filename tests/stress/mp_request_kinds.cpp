// The table of request kinds a sequence draws from: StartupAllAPs blocking,
// one AP after another and with a WaitEvent; StartupThisAP blocking and
// with a WaitEvent; SwitchBSP with and without the old BSP; EnableDisableAP;
// refused arguments; SetMemoryAttributes, whose commit restarts every AP;
// and a pause that lets busy procedures end. Each row makes its call and
// records what the model expects of it.
#include "mp/processor_table.h"
#include "mtrr/mtrr_registers.h"
#include "platform/cpu.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/status.h"
#include "platform/msr.h"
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
// The MTRRs the commit writes on every processor alike; the fixed rows'
// routing bits are each processor's own.
constexpr uint64_t kAllRoutingBits = 0x1818181818181818ULL;
std::vector<uint64_t> MtrrsOf(const sim::Processor& p) {
  std::vector<uint64_t> values;
  for (uint32_t i = 0; i < 2 * mtrr::kVariableMtrrPairCount; ++i)
    values.push_back(p.msrs.Peek(mtrr::kVariableMtrrFirstBase + i).value_or(0));
  for (uint32_t fixed : msr::kFixedRangeMtrrs)
    values.push_back(p.msrs.Peek(fixed).value_or(0) & ~kAllRoutingBits);
  values.push_back(p.msrs.Peek(mtrr::MtrrDefType::kNumber).value_or(0));
  return values;
}

// SetMemoryAttributes through the CPU architectural protocol, WB or UC over
// a random 16 MB-aligned range below 64 GB. It succeeds or runs out of
// pairs; a request that needs a commit while an AP still runs a procedure
// is refused with EFI_NOT_READY and writes nothing. A commit (a caches-off
// window on the BSP, as the simulated processor records it) restarted every
// AP, the awake ones included, and each parked at its end; every processor
// then holds the BSP's MTRRs.
void MemoryAttributes(Sequence& s) {
  constexpr uint64_t kGranule = 16ULL << 20;
  constexpr uint64_t kGranules = 4096;  // 64 GB
  VOID* found = nullptr;
  s.st->BootServices->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr, &found);
  auto* arch = static_cast<EFI_CPU_ARCH_PROTOCOL*>(found);
  if (arch == nullptr) return s.Fail("no CPU architectural protocol");
  const uint64_t base = (s.rng() % kGranules) * kGranule;
  const uint64_t length = (1 + s.rng() % 64) * kGranule;
  const uint64_t attributes = s.rng() % 2 == 0 ? EFI_MEMORY_WB : EFI_MEMORY_UC;
  s.callName += attributes == EFI_MEMORY_WB ? " WB" : " UC";
  const bool wasBusy = s.AnyApBusy();
  const sim::Processor& bspProcessor = s.machine.processor(s.slots[s.bsp].machineIndex);
  const std::vector<uint64_t> before = MtrrsOf(bspProcessor);
  const uint64_t commitsBefore = bspProcessor.mtrr.commits.size();
  const EFI_STATUS status = arch->SetMemoryAttributes(arch, base, length, attributes);
  const std::vector<uint64_t> after = MtrrsOf(bspProcessor);
  const bool committed = bspProcessor.mtrr.commits.size() != commitsBefore;
  if (status == EFI_NOT_READY) {
    if (!wasBusy) s.Fail("answered EFI_NOT_READY with every AP idle");
    if (committed || after != before) s.Fail("a refused request committed on the BSP");
    return;
  }
  if (status != EFI_SUCCESS && status != EFI_OUT_OF_RESOURCES) return s.Fail("answered " + Hex(status));
  if (!committed) {
    if (after != before) s.Fail("the BSP's MTRRs changed without a commit");
    return;
  }
  for (uint8_t i = 0; i < s.count(); ++i) {
    if (i == s.bsp) continue;
    s.slots[i].parked = true;
    if (MtrrsOf(s.machine.processor(s.slots[i].machineIndex)) != after)
      s.Fail("after a commit slot " + std::to_string(i) + "'s MTRRs differ from the BSP's");
  }
}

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
      {"SetMemoryAttributes", 2, Always, MemoryAttributes},
      {"pause", 2, Always, Pause},
  };
  return kinds;
}

}  // namespace mp_stress
