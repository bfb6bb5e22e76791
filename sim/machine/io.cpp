// MSR, port, memory-mapped and physical-memory accesses of a simulated
// processor, common to the seam and to emulated machine code. None of them
// switches contexts; refusals are reported by result.
#include <algorithm>
#include <cstring>

#include "platform/msr.h"
#include "sim/cpu/mtrr_activity.h"
#include "sim/devices/bus.h"
#include "sim/exec/sim_lock.h"
#include "sim/machine/machine.h"
#include "sim/memory/arena.h"

namespace sim {

namespace {
constexpr uint64_t kTscStepDivisor = 8;
}  // namespace

bool Machine::ReadMsr(Processor& p, uint32_t msr, uint64_t* value) {
  if (msr == msr::Efer::kNumber) {
    *value = p.system.efer;
    return true;
  }
  auto v = p.msrs.Read(msr);
  if (!v) return false;
  *value = *v;
  return true;
}

bool Machine::WriteMsr(Processor& p, uint32_t msr, uint64_t value) {
  if (msr == msr::Efer::kNumber) {
    p.system.efer = value;
    return true;
  }
  const std::optional<uint64_t> before = p.msrs.Peek(msr);
  if (!p.msrs.Write(msr, value)) return false;
  mtrr::NoteMsrWrite(p, msr, value, *before);
  return true;
}

bool Machine::PortIn(Processor& p, uint16_t port, unsigned width, uint32_t* value) {
  PortDevice* device = bus_->FindPort(port);
  if (device == nullptr) return false;
  SimLock lock(deviceLock_);
  *value = device->In(p, port, width);
  return true;
}

bool Machine::PortOut(Processor& p, uint16_t port, unsigned width, uint32_t value) {
  PortDevice* device = bus_->FindPort(port);
  if (device == nullptr) return false;
  SimLock lock(deviceLock_);
  device->Out(p, port, width, value);
  return true;
}

bool Machine::MmioRead(Processor& p, uint64_t address, unsigned width, uint64_t* value) {
  if (MmioDevice* device = bus_->FindMmio(address)) {
    SimLock lock(deviceLock_);
    *value = device->Read(p, address, width);
    return true;
  }
  if (uint8_t* bytes = PhysicalBytes(address, width)) {
    *value = 0;
    std::memcpy(value, bytes, width);
    return true;
  }
  return false;
}

bool Machine::MmioWrite(Processor& p, uint64_t address, unsigned width, uint64_t value) {
  if (MmioDevice* device = bus_->FindMmio(address)) {
    SimLock lock(deviceLock_);
    device->Write(p, address, width, value);
    return true;
  }
  if (uint8_t* bytes = PhysicalBytes(address, width)) {
    std::memcpy(bytes, &value, width);
    return true;
  }
  return false;
}

uint8_t* Machine::PhysicalBytes(uint64_t address, uint64_t size) {
  if (LowMemory::Contains(address, size)) return lowMemory_.data() + address;
  if (Arena::Get().Contains(address, size)) return reinterpret_cast<uint8_t*>(address);
  return nullptr;
}

uint64_t Machine::ReadTsc(Processor& p) {
  uint64_t& streakStart = sched_[p.index()]->tscStreakStart;
  if (streakStart == 0) {
    streakStart = p.clock + 1;  // +1: a streak that starts at time 0 is still a streak
  } else {
    // Polling the TSC: advance in growing steps, at most 1/8 of the wait so far.
    const uint64_t waited = p.clock + 1 - streakStart;
    p.clock += std::max(config_.timing.pausePs, waited / kTscStepDivisor);
  }
  return TscOf(p);
}

void Machine::SpinForever(Processor& p) {
  {
    // The hang report of another processor's thread reads it.
    SimLock lock(lock_);
    sched_[p.index()]->spinningForever = true;
  }
  HaltForever(p);
}

}  // namespace sim
