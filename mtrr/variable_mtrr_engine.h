// The variable-range MTRR engine: from the descriptors ReadMtrrState loaded
// and one UC or WB request above the fixed ranges, a new layout of at most
// eight pairs in mVariableMtrrs, for the commit to write to every processor.
#pragma once

#include "platform/base/types.h"
#include "platform/efi/status.h"

// Works out the memory that must be write-back and the memory that must
// stay uncached after the request [Start, End) of Type: write-back is the
// loaded WB pairs and a WB request; uncached is the loaded UC pairs and a UC
// request. The request wins over the loaded pairs, so a WB request also
// takes its range out of the uncached list and a success means the range
// is write-back. Every type other than WB is handled as UC.
void BuildRangeLists(uint64_t Start, uint64_t End, uint8_t Type);

// Covers the lists with descriptors, from the lowest address up, choosing
// for each range or neighbouring pair of ranges the admissible layout with
// the fewest pairs, gives every uncached range inside the default
// write-back window pairs of its own, and invalidates the descriptors the
// layout no longer uses. EFI_OUT_OF_RESOURCES when more than eight pairs
// are needed; the image is then left part-edited and must not be committed.
EFI_STATUS EmitVariableMtrrs();

// The whole variable-path decision: BuildRangeLists, then EmitVariableMtrrs.
EFI_STATUS LayOutVariableMtrrs(uint64_t Start, uint64_t End, uint8_t Type);
