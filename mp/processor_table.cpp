// The multiprocessor subsystem's module state: the processor table and the
// enabled flags of the MP services, both zero at image load.
#include "mp/processor_table.h"

constinit PROCESSOR_TABLE* mProcessorTable = nullptr;
constinit uint8_t mApEnabled[kMaxProcessors] = {};
