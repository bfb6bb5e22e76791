// Snapshot and restore of the driver's data section. The byte loops go
// through volatile pointers and are not instrumented by AddressSanitizer,
// which would otherwise trip on the redzones between globals.
#include "sim/memory/image_reload.h"

#include <vector>

extern "C" {
extern uint8_t __bootcpu_driver_data_start[] __attribute__((weak));
extern uint8_t __bootcpu_driver_data_end[] __attribute__((weak));
}

namespace sim {

namespace {

__attribute__((no_sanitize("address", "thread"))) void CopyRaw(volatile uint8_t* to,
                                                               const volatile uint8_t* from,
                                                               uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) to[i] = from[i];
}

std::vector<uint8_t>& Snapshot() {
  static std::vector<uint8_t> snapshot;
  return snapshot;
}

// Taken before main, while every driver global still holds its load value.
__attribute__((constructor)) void TakeSnapshot() {
  DriverDataRange range = DriverData();
  Snapshot().resize(range.end - range.start);
  CopyRaw(Snapshot().data(), reinterpret_cast<const volatile uint8_t*>(range.start), range.end - range.start);
}

}  // namespace

DriverDataRange DriverData() {
  if (__bootcpu_driver_data_start == nullptr || __bootcpu_driver_data_end == nullptr) return {0, 0};
  return {reinterpret_cast<uint64_t>(__bootcpu_driver_data_start),
          reinterpret_cast<uint64_t>(__bootcpu_driver_data_end)};
}

void RestoreDriverData() {
  DriverDataRange range = DriverData();
  CopyRaw(reinterpret_cast<volatile uint8_t*>(range.start), Snapshot().data(), Snapshot().size());
}

}  // namespace sim
