// The spin detector of emulated code: a processor whose machine code only
// re-reads words nobody writes (the start-up entry's waits, a halt loop
// without HLT) sleeps as a native spinner does, until one of those words is
// written by native or emulated code, or INIT comes; a run in which nothing
// else can go on ends in the hang report naming the loop and its words.
#include "sim/exec/sim_lock.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {

void ReadVectors(emu::Engine& engine, emu::VectorRegister* vectors) {
  for (unsigned i = 0; i < emu::kVectorRegisterCount; ++i) vectors[i] = engine.vector_register(i);
}

bool SameVectors(const emu::VectorRegister* a, const emu::VectorRegister* b) {
  for (unsigned i = 0; i < emu::kVectorRegisterCount; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

uint64_t Machine::SpinProbeStart(Processor& p, emu::Engine& engine) {
  EmulatedSpinProbe& probe = sched_[p.index()]->probe;
  if (!probe.armed) return 0;
  // The probe proves a loop only from exactly the registers it was armed
  // with: a native call, a delivery or a new start in between changed them.
  emu::VectorRegister vectors[emu::kVectorRegisterCount];
  ReadVectors(engine, vectors);
  if (!(engine.general() == probe.registers) || !SameVectors(vectors, probe.vectors)) {
    probe.armed = false;
    return 0;
  }
  return probe.linearAddress;
}

bool Machine::SpinProbeEnd(Processor& p, emu::Engine& engine, emu::StopKind kind,
                           const emu::Footprint& footprint, uint64_t linearAddress) {
  EmulatedSpinProbe& probe = sched_[p.index()]->probe;
  const bool sliceEnd = kind == emu::StopKind::kSliceEnd;
  if (!footprint.quiet || (!sliceEnd && kind != emu::StopKind::kRevisit)) {
    probe.armed = false;
    return false;
  }
  emu::VectorRegister vectors[emu::kVectorRegisterCount];
  ReadVectors(engine, vectors);
  const emu::GeneralRegisters registers = engine.general();
  if (kind == emu::StopKind::kRevisit) {
    // Back where the probe started: the same registers close the loop; other
    // ones (a counter, a pointer moving on) are progress, and the next slice
    // runs in full before another probe.
    const bool closed = registers == probe.registers && SameVectors(vectors, probe.vectors);
    probe.armed = false;
    return closed;
  }
  probe.armed = true;
  probe.linearAddress = linearAddress;
  probe.registers = registers;
  for (unsigned i = 0; i < emu::kVectorRegisterCount; ++i) probe.vectors[i] = vectors[i];
  return false;
}

void Machine::SleepInEmulatedSpin(Processor& p, const emu::Footprint& footprint) {
  Sched& s = *sched_[p.index()];
  {
    SimLock lock(lock_);
    s.spin.values.clear();
    s.spin.unchanged = 0;
    for (unsigned i = 0; i < footprint.readCount; ++i) {
      const emu::Footprint::Read& r = footprint.reads[i];
      s.spin.values[r.address] = {r.width, r.value};
    }
    s.emulatedSpin = true;
    s.spinLowest = footprint.lowestAddress;
    s.spinHighest = footprint.highestAddress;
  }
  Trace("emulated loop at 0x%llx re-reads %u unchanged words: asleep",
        static_cast<unsigned long long>(footprint.lowestAddress), footprint.readCount);
  SleepUntilWatchedChange(p);
  SimLock lock(lock_);
  s.emulatedSpin = false;
}

// In both modes: in the threaded one a sleeper whose word only emulated
// code writes (the table build's waits on the start-up entry's exchange and
// decrement) would otherwise sleep until a native store or the writer's end.
void Machine::WakeReadersOfEmulatedStores(Processor& p) {
  if (!AnyBlocked()) return;
  SimLock lock(lock_);
  RecheckBlocked(p.clock);
}

}  // namespace sim
