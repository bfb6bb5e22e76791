// Definitions of the processor records' module state and the protocol
// instance.
#include "cpuinfo/cpu_info.h"

constinit volatile uint8_t mCpuInfoLock = 0;
constinit uint8_t mCpuInfoRecordCount = 0;
constinit uint8_t mCpuInfoFilled[kMaxProcessors] = {};
constinit CPU_INFO_PROTOCOL mCpuInfo = {GetCpuInfo};
