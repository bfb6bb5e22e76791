// Definitions of the P-state figures' module state.
#include "cpuinfo/pstate_figures.h"

constinit bool mHasHardwarePstates = false;
constinit uint32_t mBoostStateCount = 0;
constinit uint64_t mPstateFrequencyMhz = 0;
constinit uint32_t mPstateVoltageMv = 0;
constinit uint64_t mPstateVoltageUv = 0;
