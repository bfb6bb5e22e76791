// HasHardwarePstates and the P-state figures of both families, computed on
// the boot processor from the P-state MSRs.
#include "cpuinfo/pstate_figures.h"

#include "cpuinfo/pstate_registers.h"
#include "cpuinfo/pstate_voltage.h"
#include "lib/diagnostics.h"
#include "lib/pstate_clock.h"
#include "platform/cpu.h"
#include "platform/msr.h"

namespace {

// The family-17h routine's stop codes: an odd divisor above 26, a divisor
// outside the defined ones, the undefined current divisor selector.
constexpr uint32_t kStopOddDivisor = 0x300E0159;
constexpr uint32_t kStopUndefinedDivisor = 0x300E0167;
constexpr uint32_t kStopUndefinedIddDiv = 0x300E0195;
// Divisors above this one are defined only when even.
constexpr uint32_t kOddDivisorLimit = 26;

}  // namespace

bool HasHardwarePstates() {
  if (cpu::Cpuid(cpuid::kExtendedMaxFunction).eax < cpuid::kPowerManagement) return false;
  return cpuid::PowerManagementEdx(cpu::Cpuid(cpuid::kPowerManagement).edx).hardware_pstate();
}

void GetFamily15hPstateFigures(uint32_t boostStateCount, uint64_t* frequencyMhz, uint32_t* voltageMv) {
  const msr::PstateDefinition15h definition = msr::PstateDefinition15h::Read(boostStateCount);
  *frequencyMhz = pstate::Family15hMhz(static_cast<uint32_t>(definition.cpu_fid()),
                                       static_cast<uint32_t>(definition.cpu_did()));
  const uint32_t vid = static_cast<uint32_t>(definition.cpu_vid());
  *voltageMv = chipset::VoltageInterface::Read().parallel_vid() ? pstate::Family15hParallelMv(vid)
                                                                : pstate::Family15hSerialMv(vid);
}

// FatalStop returns only on a simulated processor; the routine then goes
// on with the fallback figures.
bool F17RnGetPstateFrequency(uint64_t* frequencyMhz, uint64_t* voltageUv, uint64_t* power) {
  const msr::PstateDefinition17h definition = msr::PstateDefinition17h::Read(0);
  if (!definition.pstate_enabled()) return false;
  DebugPrint(kDebugChannelPstate, "  F17RnGetPstateFrequency - P%d\n", 0);
  const uint32_t fid = static_cast<uint32_t>(definition.cpu_fid());
  const uint32_t did = static_cast<uint32_t>(definition.cpu_did());
  const uint32_t vid = static_cast<uint32_t>(definition.cpu_vid());
  const uint32_t iddValue = static_cast<uint32_t>(definition.idd_value());
  const uint32_t iddDiv = static_cast<uint32_t>(definition.idd_div());
  if (did > kOddDivisorLimit && (did & 1) != 0) FatalStop(kStopOddDivisor);
  const pstate::Family17hClock clock = pstate::Family17hMhz(fid, did);
  if (!clock.divisorDefined) {
    DebugPrint(kDebugChannelPstate, "    Undefined CpuDfsId %d used. Force it to div 1.\n",
               static_cast<int>(did));
    FatalStop(kStopUndefinedDivisor);
  }
  DebugPrint(kDebugChannelPstate, "    FrequencyInMHz=%d, CpuFid=%d, CpuDfsId=%d\n",
             static_cast<int>(clock.mhz), static_cast<int>(fid), static_cast<int>(did));
  *frequencyMhz = clock.mhz;
  *voltageUv = pstate::Family17hUv(vid);
  const uint64_t base = pstate::Family17hPowerBase(*voltageUv, iddValue);
  if (iddDiv == pstate::kIddDivUndefined) {
    FatalStop(kStopUndefinedIddDiv);
    *power = 0;
  } else {
    *power = base / pstate::kIddDivisors[iddDiv];
  }
  return true;
}
