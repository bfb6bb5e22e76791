// The P-state figures that every processor record carries: whether the
// processors control their P-states in hardware, and the frequency and
// voltage of the top non-boosted P-state, computed on the boot processor.
#pragma once

#include "platform/base/types.h"
#include "platform/boost_state_count.h"

// Written on the boot processor only, read by the collection and the end of
// the initialisation sequence; zero at image load.
extern bool mHasHardwarePstates;
extern uint32_t mBoostStateCount;     // family 15h: boosted P-states, 0..7
extern uint64_t mPstateFrequencyMhz;  // both families
extern uint32_t mPstateVoltageMv;     // family 15h
extern uint64_t mPstateVoltageUv;     // family 17h

// CPUID 80000007h EDX bit 7, when that leaf exists.
bool HasHardwarePstates();

// Family 15h models 60h-6Fh: frequency (MHz) and voltage (mV) of the first
// non-boosted P-state, P-state `boostStateCount`; the voltage formula is
// the one the voltage interface of the platform selects.
void GetFamily15hPstateFigures(uint32_t boostStateCount, uint64_t* frequencyMhz, uint32_t* voltageMv);

// Family 17h: frequency (MHz), voltage (uV) and power of P-state 0. False,
// with the outputs untouched, when P-state 0 is not enabled. Writes its
// debug lines on kDebugChannelPstate (lib/diagnostics.h) and stops on a divisor or
// current divisor it cannot use.
bool F17RnGetPstateFrequency(uint64_t* frequencyMhz, uint64_t* voltageUv, uint64_t* power);
