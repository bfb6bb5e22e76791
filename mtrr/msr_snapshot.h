// The MSR snapshot that carries the boot processor's memory-type and
// system-configuration MSRs to the application processors: its layout, and
// the list of MSRs it holds on each family, in capture and write order.
#pragma once

#include "mtrr/mtrr_registers.h"
#include "platform/base/types.h"

// The most entries a snapshot holds (family 15h models 60h-6Fh).
inline constexpr uint32_t kMsrSnapshotCapacity = 36;
// Entries in use on family 15h models 60h-6Fh, and on every other family.
inline constexpr uint8_t kMsrSnapshotCount15h = 36;
inline constexpr uint8_t kMsrSnapshotCountOther = 33;

struct MSR_SNAPSHOT {
  uint32_t Msr[kMsrSnapshotCapacity];
  uint64_t Value[kMsrSnapshotCapacity];
  uint8_t Count;
  // 1 once the boot processor has captured Value; read by the application
  // processors through the shared-memory seam.
  volatile uint8_t Valid;
};
static_assert(__builtin_offsetof(MSR_SNAPSHOT, Value) == 144 &&
                  __builtin_offsetof(MSR_SNAPSHOT, Count) == 432 &&
                  __builtin_offsetof(MSR_SNAPSHOT, Valid) == 433,
              "MSR_SNAPSHOT fields in order");

// The MSRs of the list that no other part of the driver names.
namespace sync_msr {
inline constexpr uint32_t kVariableMtrrFirst = mtrr::kVariableMtrrFirstBase;  // pairs 0x200-0x20F
inline constexpr uint32_t kVariableMtrrRegisters = 2 * mtrr::kVariableMtrrPairCount;
inline constexpr uint32_t kTopMem2 = mtrr::TopOfMemory2::kNumber;
inline constexpr uint32_t kIorrBase0 = 0xC0010016;
inline constexpr uint32_t kFamily15hConfig3 = 0xC001102A;
inline constexpr uint32_t kFamily15hConfig1 = 0xC0011021;
inline constexpr uint32_t kFamily15hConfig2 = 0xC0011022;
}  // namespace sync_msr

// Fills Msr and Count with the list for the family (family15hModel6x: the
// 36-entry list), clears Valid; Value is left as it is.
void FillMsrSnapshotList(MSR_SNAPSHOT* snapshot, bool family15hModel6x);
