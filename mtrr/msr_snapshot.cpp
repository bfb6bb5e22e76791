// The synchronisation's MSR list: the variable-range pairs, the fixed-range
// MTRRs, the memory and system configuration MSRs, then the family's own.
#include "mtrr/msr_snapshot.h"

#include "platform/msr.h"

namespace {

// After the MTRRs: top of memory, TOM2, system configuration, IORR base 0.
constexpr uint32_t kConfiguration[] = {msr::TopOfMemory::kNumber, sync_msr::kTopMem2, msr::Syscfg::kNumber,
                                       sync_msr::kIorrBase0};
// Then, on family 15h models 60h-6Fh.
constexpr uint32_t kFamily15hTail[] = {sync_msr::kFamily15hConfig3, msr::MmioConfigBase::kNumber,
                                       sync_msr::kFamily15hConfig1, sync_msr::kFamily15hConfig2,
                                       msr::Hwcr::kNumber};
// Or, on every other family.
constexpr uint32_t kOtherTail[] = {msr::MmioConfigBase::kNumber, msr::Hwcr::kNumber};

constexpr uint32_t kCommonCount =
    sync_msr::kVariableMtrrRegisters + msr::kFixedRangeMtrrCount + sizeof kConfiguration / sizeof(uint32_t);
static_assert(kCommonCount + sizeof kFamily15hTail / sizeof(uint32_t) == kMsrSnapshotCount15h &&
                  kCommonCount + sizeof kOtherTail / sizeof(uint32_t) == kMsrSnapshotCountOther &&
                  kMsrSnapshotCount15h <= kMsrSnapshotCapacity,
              "the lists fill the snapshot");

template <uint32_t N>
void Append(MSR_SNAPSHOT* snapshot, const uint32_t (&list)[N]) {
  for (uint32_t msrNumber : list) snapshot->Msr[snapshot->Count++] = msrNumber;
}

}  // namespace

void FillMsrSnapshotList(MSR_SNAPSHOT* snapshot, bool family15hModel6x) {
  snapshot->Count = 0;
  snapshot->Valid = 0;
  for (uint32_t i = 0; i < sync_msr::kVariableMtrrRegisters; ++i)
    snapshot->Msr[snapshot->Count++] = sync_msr::kVariableMtrrFirst + i;
  Append(snapshot, msr::kFixedRangeMtrrs);
  Append(snapshot, kConfiguration);
  if (family15hModel6x) {
    Append(snapshot, kFamily15hTail);
  } else {
    Append(snapshot, kOtherTail);
  }
}
