// The start-up's module state: the shared page and the one-processor
// fallback table, zero at image load.
#include "mp/startup_block.h"

constinit STARTUP_BLOCK* mStartupBlock = nullptr;
constinit PROCESSOR_TABLE mLoneProcessorTable = {};
constinit AP_SLOT mLoneProcessorSlot = {};
