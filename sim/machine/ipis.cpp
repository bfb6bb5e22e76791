// Inter-processor interrupts on the simulated local APICs: INIT abandons the
// target's execution context (the sender's own too, when the shorthand or the
// destination includes it) and resets its registers (MSRs kept), and only
// the first start-up IPI after INIT or reset starts a processor, at the
// sender's virtual time plus the board's answer delay.
#include <algorithm>
#include <cstdio>

#include "platform/chipset.h"
#include "sim/cpu/mtrr_activity.h"
#include "sim/exec/sim_lock.h"
#include "sim/machine/machine.h"

namespace sim {

namespace ap = chipset::apic;

// Under the machine's lock.
void Machine::ApplyInit(Processor& target, uint64_t atPs) {
  Sched& s = *sched_[target.index()];
  ++target.counts.initsAccepted;
  target.initPending = false;
  mtrr::NoteInit(target, atPs);
  target.ApplyInitState();
  target.clock.RaiseTo(atPs);
  target.state = RunState::kWaitForSipi;
  target.sipiAccepted = false;
  if (s.blocked) blockedCount_.fetch_sub(1, std::memory_order_relaxed);
  s.blocked = false;
  s.halted = false;
  s.spinningForever = false;
  s.lastWasStore = false;
  s.tscStreakStart = 0;
  s.spin = SpinWatch{};
  s.probe = EmulatedSpinProbe{};
  s.emulatedSpin = false;
  s.parking = false;
  // INIT abandons every handler path the processor was in.
  if (s.openDeliveries > 0) {
    for (InterruptDelivery& d : deliveries_) {
      if (d.processor == target.index() && d.delivered && !d.returned) d.abandonedByInit = true;
    }
  }
  s.openDeliveries = 0;
}

// Under the machine's lock.
void Machine::AcceptSipi(Processor& target, uint8_t vector, uint64_t atPs) {
  if (target.counts.sipisAccepted++ > 0) ++target.counts.restarts;
  target.sipiAccepted = true;
  target.state = RunState::kRunning;
  target.clock.RaiseTo(atPs + target.sipiDelayPs);
  Processor* p = &target;
  auto context =
      std::make_unique<Context>(nextContextId_++, p, [this, p, vector] { RunStartup(*p, vector); });
  target.context = context.get();
  StartContext(std::move(context));
}

// Under the machine's lock, on the thread of the context INIT took off `p`.
void Machine::LandPendingInit(Processor& p) {
  Sched& s = *sched_[p.index()];
  ApplyInit(p, s.initAtPs);
  s.initAtPs = 0;
  if (s.queuedSipi >= 0) {
    const uint8_t vector = static_cast<uint8_t>(s.queuedSipi);
    s.queuedSipi = -1;
    AcceptSipi(p, vector, p.clock);
  }
}

void Machine::LeaveContext() {
  // INIT reached this processor at a seam entry: its context is abandoned.
  Processor& p = CurrentProcessor();
  Context* c = p.context;
  {
    SimLock lock(lock_);
    p.context = nullptr;
    LandPendingInit(p);
    c->set_processor(nullptr);
  }
  LaunchAccepted();
  c->Abandon();
}

// Under the machine's lock: the wake log's view of an IPI of the BSP-role
// processor. INIT to every other processor, to all or to one APIC ID starts
// a wake (the self shorthand and the level de-assert do not).
void Machine::NoteWakeIpi(Processor& sender, const ap::IcrLow& low, const ap::IcrHigh& high) {
  if (sender.index() != bsp_index()) return;
  if (low.delivery_mode() == ap::kDeliveryStartup) {
    wakeLog_.NoteStartup(sender.index());
    return;
  }
  if (low.shorthand() == ap::kShorthandSelf || (low.level_trigger() && !low.level_assert())) return;
  std::optional<uint8_t> target;
  if (low.shorthand() == ap::kShorthandNone) target = static_cast<uint8_t>(high.destination());
  wakeLog_.NoteInit(lowMemory_, sender.index(), target, sender.clock);
}

void Machine::SendIpi(Processor& sender, uint32_t icrLow, uint32_t icrHigh) {
  const ap::IcrLow low(icrLow);
  const ap::IcrHigh high(icrHigh);
  const uint32_t mode = low.delivery_mode();
  if (mode != ap::kDeliveryInit && mode != ap::kDeliveryStartup) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "IPI delivery mode %u is not simulated", mode);
    RequestStop(RunEnd::kFault, detail);
    return;
  }
  // Contexts this starts are handed to threads by the caller once the
  // device access is over (AfterDeviceAccess).
  DeliverIpiLocked(sender, low, high);
}

void Machine::DeliverIpiLocked(Processor& sender, const chipset::apic::IcrLow& low,
                               const chipset::apic::IcrHigh& high) {
  const uint32_t mode = low.delivery_mode();
  SimLock lock(lock_);
  NoteWakeIpi(sender, low, high);
  for (auto& target : processors_) {
    bool hit = false;
    switch (low.shorthand()) {
      case ap::kShorthandNone:
        hit = target->apic_id() == high.destination();
        break;
      case ap::kShorthandSelf:
        hit = target.get() == &sender;
        break;
      case ap::kShorthandAllIncludingSelf:
        hit = true;
        break;
      case ap::kShorthandAllExcludingSelf:
        hit = target.get() != &sender;
        break;
    }
    if (!hit) continue;
    if (mode == ap::kDeliveryInit) {
      // INIT de-assert (level trigger, level 0) has no effect on these processors.
      if (low.level_trigger() && !low.level_assert()) continue;
      ++target->counts.initsReceived;
    } else {
      ++target->counts.sipisReceived;
    }
    if (target->state == RunState::kNotAnswering) continue;
    Sched& s = *sched_[target->index()];
    if (mode == ap::kDeliveryInit) {
      if (target.get() == &sender) {
        // INIT of the sender itself (the all-including-self shorthand, the
        // self shorthand or its own APIC ID) lands as soon as the ICR write
        // is over, at the sender's next seam entry: its context is abandoned
        // and never resumed, like every other target's, and the processor
        // waits for a start-up IPI. A run whose every foreground context was
        // abandoned so ends as completed.
        s.initAtPs = std::max(s.initAtPs, sender.clock.ps());
        target->initPending = true;
        s.queuedSipi = -1;
        continue;
      }
      Context* c = target->context;
      if (c == nullptr) {
        ApplyInit(*target, sender.clock);
      } else if (!config_.threaded) {
        // The target is suspended at a seam entry: INIT takes effect there,
        // and its context is never resumed.
        target->context = nullptr;
        c->set_processor(nullptr);
        ApplyInit(*target, sender.clock);
        DiscardContext(c);
      } else {
        // The target runs on its own thread: it leaves at its next seam entry
        // (or wakes from its wait to do so), and its own context then moves
        // its clock to the sender's time of the INIT.
        s.initAtPs = std::max(s.initAtPs, sender.clock.ps());
        target->initPending = true;
        s.queuedSipi = -1;
        changed_.notify_all();
      }
    } else if (target->initPending && s.queuedSipi < 0) {
      // Threaded mode: INIT is still on its way into the target's context.
      s.queuedSipi = static_cast<int>(low.vector());
    } else if (target->state == RunState::kWaitForSipi && !target->sipiAccepted && !target->initPending) {
      AcceptSipi(*target, static_cast<uint8_t>(low.vector()), sender.clock);
    } else {
      ++target->ignoredSipis;
    }
  }
}

}  // namespace sim
