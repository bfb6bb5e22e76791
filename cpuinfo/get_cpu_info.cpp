// GetCpuInfo: the address of a processor's record, by processor index.
#include "cpuinfo/cpu_info.h"
#include "platform/driver_state.h"

// The bound is the number of records the array holds, which is the number
// of processors the processor table holds (every one of them filled by the
// collection); it equals the CPU_INFO_HOB's count whenever the HOB counts
// the processors right, and never lets an unfilled record or a place past
// the array out. A null Record has nowhere to take the answer: refused like
// an index out of range, with nothing written.
//
// A record within the bound whose processor did not finish the collection
// (it faulted inside it, or never answered its restart) is cleared or half
// filled: handing it out with EFI_SUCCESS would pass zeros and stale
// halves off as that processor's description. It answers EFI_DEVICE_ERROR
// with nothing written, which a caller walking the indices up to the first
// EFI_INVALID_PARAMETER can step over.
EFI_STATUS GetCpuInfo(CPU_INFO_PROTOCOL* /*This*/, UINTN Index, CPU_INFO_RECORD** Record) {
  if (Record == nullptr || Index >= mCpuInfoRecordCount || mCpuInfoRecords == nullptr)
    return EFI_INVALID_PARAMETER;
  if (Index >= kMaxProcessors || mCpuInfoFilled[Index] == 0) return EFI_DEVICE_ERROR;
  *Record = &mCpuInfoRecords[Index];
  return EFI_SUCCESS;
}
