// One random sequence of MP services calls on a booted driver, run through
// the machine API without tracing: the board of the seed, the boot, the
// calls drawn from the request-kind table, and the model's bookkeeping of
// the requests (the procedure, the events, the expected slots).
#include "tests/stress/mp_sequence.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "mp/mp_services.h"
#include "mp/processor_table.h"
#include "platform/cpu.h"
#include "platform/efi/status.h"
#include "platform/local_apic.h"
#include "tests/mp/mp_services_rig.h"
#include "tests/stress/mp_sequence_model.h"

namespace mp_stress {

namespace {

// The two salts draw the board and the calls from separate generators of one seed. Another draw in
// ShapeFor therefore leaves the call generator's stream as it was, though the board still decides
// which kinds are eligible and which targets come out.
constexpr uint64_t kShapeSalt = 0x5eed0fb0a4d5ULL;
constexpr uint64_t kCallSalt = 0xca11ca11ca11ULL;
constexpr int kMaxProcessors = 16;
constexpr uint8_t kLargestApicId = 0xFE;  // 0xFF is the broadcast destination
constexpr uint8_t kFamily15h = 0x15;
constexpr uint8_t kFamily17h = 0x17;
// Busy procedures stay busy up to this long (virtual microseconds), so that
// later calls meet them still running; a third of them end at once.
constexpr uint64_t kMaxBusyUs = 4000;

// The notification of a request's event: counts, and remembers how many
// runs had ended at the first one.
EFIAPI void NoteSignal(EFI_EVENT, VOID* Context) {
  Request& r = *static_cast<Request*>(Context);
  // The end count is stored before signals rises, so whoever reads a nonzero signals finds
  // endedAtFirstSignal already filled in for CheckRequest.
  if (cpu::SharedLoad32(&r.signals) == 0) r.endedAtFirstSignal = cpu::SharedLoad32(&r.ended);
  cpu::LockedIncrement32(&r.signals);
}


}  // namespace

// Runs on the processors a request is sent to, possibly on several at once. Mismatches are
// therefore counted with locked increments and judged later by CheckRequest, rather than passed to
// Fail, which writes a plain string.
EFIAPI void StressProcedure(VOID* Argument) {
  Request& r = *static_cast<Request*>(Argument);
  const uint32_t apic = chipset::apic::ApicId::Read().id();
  // Starts at all ones so that an answer WhoAmI never wrote cannot pass for slot 0.
  UINTN who = ~UINTN{0};
  const EFI_STATUS status = mMpServices.Protocol.WhoAmI(&mMpServices.Protocol, &who);
  if (status != EFI_SUCCESS || who != r.slotOfApic[apic]) cpu::LockedIncrement32(&r.wrongWhoAmI);
  if (cpu::GetInterruptState() != 0) cpu::LockedIncrement32(&r.interruptsOn);
  if (r.busyUs != 0) sim::Machine::Current().Delay(r.busyUs);
  // The runs entry goes up before ended: once the BSP sees ended reach the expected number, the
  // per-APIC counts are in place too. Both follow the delay, so a busy procedure does not count as
  // finished.
  cpu::LockedIncrement32(&r.runs[apic]);
  cpu::LockedIncrement32(&r.ended);
}

BoardShape ShapeFor(uint64_t seed) {
  // The order of the draws is part of what a seed means: adding, dropping or moving one changes
  // the boards of existing seeds. std::shuffle may also differ between standard libraries, so a
  // seed names the same board only under the same one.
  std::mt19937_64 rng(seed ^ kShapeSalt);
  BoardShape shape;
  shape.family = rng() % 2 == 0 ? kFamily17h : kFamily15h;
  const int processors = 1 + static_cast<int>(rng() % kMaxProcessors);
  std::vector<uint8_t> ids(kLargestApicId + 1);
  std::iota(ids.begin(), ids.end(), uint8_t{0});
  // Dense IDs from 0 on half the boards, scattered ones on the others; the
  // machine order is shuffled either way, so the BSP lands anywhere in APIC
  // order.
  if (rng() % 2 == 0) std::shuffle(ids.begin(), ids.end(), rng);
  // Keeps the front of the list. Four processors on a dense board get IDs 0 to 3, which the second
  // shuffle may put in machine order as 2, 0, 3, 1.
  ids.resize(processors);
  std::shuffle(ids.begin(), ids.end(), rng);
  shape.apicIds = ids;
  shape.bsp = static_cast<int>(rng() % processors);
  return shape;
}

// Narrows the run to one seed, one mode and the same number of calls. The call count matters
// because the drain comes after the last call, so a different count drains at another point.
std::string ReplayCommand(const SequenceSetup& setup) {
  return "BOOTCPU_STRESS_FIRST=" + std::to_string(setup.seed) +
         " BOOTCPU_STRESS_SEEDS=1 BOOTCPU_STRESS_CALLS=" + std::to_string(setup.calls) +
         " build/host/bootcpu_stress --gtest_filter='Seeds/MpSequences.*/" +
         (setup.threaded ? "Threaded" : "Deterministic") + "_0'";
}

Sequence::Sequence(const SequenceSetup& setup, const BoardShape& shape, sim::Machine& m)
    : machine(m), setup(setup), rng(setup.seed ^ kCallSalt) {
  // Sorting by APIC ID turns machine order into slot order, the model's index for processors. With
  // apicIds 5, 0, 9 and shape.bsp 1, the pairs sort to (0,1), (5,0), (9,2): slot 0 is machine
  // index 1 and bsp becomes 0, while slotOfApic[5] is 1.
  std::vector<std::pair<uint8_t, int>> byApic;
  for (size_t i = 0; i < shape.apicIds.size(); ++i)
    byApic.emplace_back(shape.apicIds[i], static_cast<int>(i));
  std::sort(byApic.begin(), byApic.end());
  for (size_t slot = 0; slot < byApic.size(); ++slot) {
    slots.push_back({.apicId = byApic[slot].first, .machineIndex = byApic[slot].second});
    slotOfApic[byApic[slot].first] = static_cast<uint32_t>(slot);
    if (byApic[slot].second == shape.bsp) bsp = static_cast<uint8_t>(slot);
  }
  slots[bsp].parked = false;
}

uint8_t Sequence::RandomAp() {
  // Needs at least two processors, or the modulus is zero; the HasAp rows of the table see to
  // that. Drawing from one fewer and stepping over the BSP keeps the APs equally likely: with 4
  // slots and bsp 1, draws 0, 1, 2 give slots 0, 2, 3.
  uint8_t index = static_cast<uint8_t>(rng() % (count() - 1));
  return index >= bsp ? index + 1 : index;
}

uint64_t Sequence::RandomBusyUs() {
  return rng() % 3 == 0 ? 0 : rng() % kMaxBusyUs;
}

Request& Sequence::NewRequest(const char* kind, bool withEvent) {
  // The address of this entry becomes the event's context and the procedure's argument, so it must
  // stay put while later requests are appended and for as long as a procedure or notification may
  // still use it.
  Request& r = requests.emplace_back();
  r.id = static_cast<uint32_t>(requests.size());
  r.kind = kind;
  r.busyUs = RandomBusyUs();
  r.slotOfApic = slotOfApic;
  if (withEvent && st->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &NoteSignal, &r,
                                                 &r.event) != EFI_SUCCESS)
    Fail("CreateEvent for a WaitEvent failed");
  return r;
}

bool Sequence::SlotBusy(uint8_t index) const {
  // A nonzero Procedure means assigned or running. The BSP's slot carries a nonzero mark as well,
  // so callers leave that slot out.
  return cpu::SharedLoad64(&mProcessorTable->Slots[index].Procedure) != 0;
}

bool Sequence::AnyApBusy() const {
  for (uint8_t i = 0; i < count(); ++i) {
    if (i != bsp && SlotBusy(i)) return true;
  }
  return false;
}

void Sequence::ExpectOn(Request& r, uint8_t index) {
  // Called after the service has returned success, when the procedure may be running or done
  // already. That works because neither StressProcedure nor NoteSignal reads these fields. The
  // slot becomes parked even if it was awake before, since an AP ends a run in the halt loop.
  r.dispatched = true;
  r.expectedApics.push_back(slots[index].apicId);
  slots[index].parked = true;
}

void Sequence::CheckBusyAnswer(EFI_STATUS status, bool wasBusy, Request* r) {
  if (status == EFI_SUCCESS) return;
  // wasBusy was read before the call and an AP may finish in between, so a busy board allows both
  // success and EFI_NOT_READY. An idle one allows success alone.
  if (status == EFI_NOT_READY && wasBusy) return;
  Fail(std::string("answered ") + Hex(status) + (wasBusy ? " with a processor busy" : " with every AP idle"));
  if (r != nullptr) r->dispatched = false;
}

std::string Sequence::SlotStates() const {
  std::string text;
  for (uint8_t i = 0; i < count(); ++i) {
    text += " slot " + std::to_string(i) + " State " +
            std::to_string(cpu::SharedLoad8(&mProcessorTable->Slots[i].State)) + " Procedure " +
            Hex(cpu::SharedLoad64(&mProcessorTable->Slots[i].Procedure)) + ";";
  }
  return text + " BusyCount " + std::to_string(cpu::SharedLoad8(&mProcessorTable->BusyCount)) +
         " HaltedCount " + std::to_string(cpu::SharedLoad8(&mProcessorTable->HaltedCount));
}

void Sequence::EnableInterrupts() {
  // Ends at the task priority it began with; what counts is the step down from TPL_HIGH_LEVEL,
  // which turns interrupts on. Switch uses it once the new BSP has taken over.
  st->BootServices->RestoreTPL(st->BootServices->RaiseTPL(TPL_HIGH_LEVEL));
}

void Sequence::Fail(const std::string& what) {
  // Keeps the first message, as later ones are often consequences of it. It does not stop the
  // caller, which has to return or test failed() itself.
  if (failure.empty()) failure = "call " + std::to_string(call) + " (" + callName + "): " + what;
}

bool Sequence::Outstanding(uint8_t index) const {
  // Relies on the complete flags, so UpdateCompletion has to run first, as CheckAfterCall does.
  for (const Request& r : requests) {
    if (r.complete || !r.dispatched) continue;
    for (uint8_t apic : r.expectedApics) {
      if (apic == slots[index].apicId) return true;
    }
  }
  return false;
}

void Sequence::UpdateCompletion() {
  for (Request& r : requests) {
    if (r.complete || !r.dispatched) continue;
    // The end count alone is not enough: it rises inside the procedure, before the slot is
    // cleared, and CheckTable would then find a procedure in a slot with nothing outstanding. On a
    // board of one processor no run is expected, 0 equals 0, and only the event is waited for.
    const bool ran = cpu::SharedLoad32(&r.ended) == r.expectedApics.size();
    const bool signalled = r.event == nullptr || cpu::SharedLoad32(&r.signals) != 0;
    bool idle = true;
    for (uint8_t apic : r.expectedApics) {
      // An AP that has finished may hold the BSP role by now.
      const auto index = static_cast<uint8_t>(slotOfApic[apic]);
      idle = idle && (index == bsp || !SlotBusy(index));
    }
    // Once set, the flag stays, so a later request on the same AP does not reopen this one. Until
    // then such a request can hold it open by keeping the slot busy.
    r.complete = ran && signalled && idle;
  }
}

bool Sequence::AllComplete() const {
  for (const Request& r : requests) {
    if (r.dispatched && !r.complete) return false;
  }
  return true;
}

// Every slot the model has parked counts in HaltedCount and (in the
// deterministic mode, where another processor's run state may be read) its
// processor sits in the halt loop. A former BSP asked to park gets there at
// its idle loop's next pass.
bool Sequence::Settled() const {
  uint8_t parked = 0;
  for (uint8_t i = 0; i < count(); ++i) {
    if (i == bsp || !slots[i].parked) continue;
    ++parked;
    if (!setup.threaded && machine.processor(slots[i].machineIndex).state != sim::RunState::kHalted)
      return false;
  }
  return cpu::SharedLoad8(&mProcessorTable->HaltedCount) == parked;
}

bool Sequence::WaitUntil(uint64_t limitUs, bool (Sequence::*done)() const) {
  constexpr uint64_t kStepUs = 20;
  // The condition is tested before the limit, so even a limit of 0 gets one look. A limit of 5000
  // gives 251 looks with 250 stalls between them, and the stalls are what let the other processors
  // get on.
  for (uint64_t waited = 0;; waited += kStepUs) {
    UpdateCompletion();
    if ((this->*done)()) return true;
    if (waited >= limitUs) return false;
    st->BootServices->Stall(kStepUs);
  }
}

void Sequence::DrainAndCheckRequests() {
  // The longest a request can take: every AP restarted and busy in turn.
  const uint64_t limitUs = (kMaxBusyUs + 3000) * (count() + 1);
  if (!WaitUntil(limitUs, &Sequence::AllComplete)) {
    std::string open;
    for (const Request& r : requests) {
      if (!r.dispatched || r.complete) continue;
      open += " request " + std::to_string(r.id) + " (" + r.kind +
              "): " + std::to_string(cpu::SharedLoad32(&r.ended)) + " of " +
              std::to_string(r.expectedApics.size()) + " runs ended, " +
              std::to_string(cpu::SharedLoad32(&r.signals)) + " signals;";
    }
    open += SlotStates();
    Fail("still outstanding after the drain:" + open + " BusyCount " +
         std::to_string(mProcessorTable->BusyCount));
  }
  // Long enough for a second signal of any event to show.
  st->BootServices->Stall(1000);
  // Refused requests are checked too: not dispatched, they must show no run and no signal.
  for (const Request& r : requests) CheckRequest(r);
}

void Sequence::CheckRequest(const Request& r) {
  const std::string which = "request " + std::to_string(r.id) + " (" + r.kind + ")";
  std::set<uint8_t> expected(r.expectedApics.begin(), r.expectedApics.end());
  if (expected.size() != r.expectedApics.size()) Fail(which + ": one processor expected twice");
  // Goes through all the APIC IDs, not just the expected ones, so that a run on the wrong
  // processor shows up as 1 where 0 was meant.
  for (int apic = 0; apic < kApicIds; ++apic) {
    const uint32_t want = r.dispatched && expected.count(static_cast<uint8_t>(apic)) ? 1 : 0;
    const uint32_t got = cpu::SharedLoad32(&r.runs[apic]);
    if (got != want)
      Fail(which + ": ran " + std::to_string(got) + " times on APIC " + std::to_string(apic) + ", meant " +
           std::to_string(want));
  }
  if (cpu::SharedLoad32(&r.wrongWhoAmI) != 0) Fail(which + ": WhoAmI on an AP named another slot");
  if (cpu::SharedLoad32(&r.interruptsOn) != 0) Fail(which + ": a procedure ran with interrupts on");
  if (r.event == nullptr) return;
  const uint32_t signals = cpu::SharedLoad32(&r.signals);
  const uint32_t want = r.dispatched ? 1 : 0;
  if (signals != want)
    Fail(which + ": its event was signalled " + std::to_string(signals) + " times, meant " +
         std::to_string(want));
  // An event may fire only after the last run: 3 expected and 2 ended at the first signal is a
  // failure, even if the third ended a moment later.
  if (signals != 0 && r.endedAtFirstSignal != r.expectedApics.size())
    Fail(which + ": its event was signalled with " + std::to_string(r.endedAtFirstSignal) + " of " +
         std::to_string(r.expectedApics.size()) + " runs ended");
}

SequenceOutcome RunSequence(const SequenceSetup& setup) {
  const BoardShape shape = ShapeFor(setup.seed);
  SequenceOutcome outcome;
  outcome.board =
      std::to_string(shape.apicIds.size()) + " processors, family " + Hex(shape.family) + ", APIC IDs";
  for (uint8_t id : shape.apicIds) outcome.board += " " + std::to_string(id);
  outcome.board += ", BSP at machine index " + std::to_string(shape.bsp);

  // The deterministic mode explores with the scheduler's seeded hold-ups;
  // the threaded mode takes its variation from the host.
  const nlohmann::json timing =
      setup.threaded ? nlohmann::json::object() : mp_services_test::ExploringTimingJson();
  mp_services_test::BootedMachine booted(
      mp_services_test::BoardJson(shape.apicIds, shape.bsp, shape.family, timing), setup.seed,
      {.trace = false, .threaded = setup.threaded});
  // Declared after booted so that it is destroyed before the machine it works on, and outside the
  // lambda because its failure and call count are read once the run is over.
  auto sequence = std::make_unique<Sequence>(setup, shape, booted.machine());
  Sequence& s = *sequence;
  const auto& kinds = RequestKinds();
  auto run = booted.Boot([&](mp_services_test::Booted& b) {
    s.st = b.st;
    s.mp = b.mp;
    s.callName = "DriverEntry";
    if (b.entryStatus != EFI_SUCCESS || b.mp == nullptr)
      return s.Fail("the boot failed: " + Hex(b.entryStatus));
    // Checks the state the boot left behind, so that damage done there is reported under
    // DriverEntry and not blamed on the first call.
    s.CheckAfterCall();
    for (s.call = 1; s.call <= setup.calls && !s.failed(); ++s.call) {
      int total = 0;
      for (const RequestKind& k : kinds) total += k.eligible(s) ? k.weight : 0;
      // A weighted draw over the eligible rows. On one processor the weights are 3, 2, 3, 2, 2,
      // total 12; a pick of 5 drops to 2, then to 0, and lands on StartupAllAPs with WaitEvent.
      // The rows open to every board keep total above zero.
      int pick = static_cast<int>(s.rng() % total);
      for (const RequestKind& k : kinds) {
        if (!k.eligible(s)) continue;
        if (pick < k.weight) {
          // Set before issue, because some kinds append their variant to the name.
          s.callName = k.name;
          k.issue(s);
          break;
        }
        pick -= k.weight;
      }
      if (!s.failed()) s.CheckAfterCall();
    }
    s.callName = "the final drain";
    if (!s.failed()) s.DrainAndCheckRequests();
    // With nothing outstanding any more, CheckTable now holds each slot, BusyCount and HaltedCount
    // to their resting values.
    if (!s.failed()) s.CheckAfterCall();
  });
  // The loop leaves the counter one past the last call, at 13 after 12 calls. If the run broke off
  // inside call 5, the counter still reads 5 and 4 are reported.
  outcome.calls = s.call - 1;
  if (run.end != sim::RunEnd::kCompleted)
    s.Fail(std::string("the run ended ") + sim::RunEndName(run.end) + ": " + mp_services_test::Describe(run));
  outcome.ok = !s.failed();
  outcome.failure = s.failure;
  return outcome;
}

std::string Hex(uint64_t v) {
  // The longest text is 0x, 16 digits and the terminator, 19 bytes.
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace mp_stress
