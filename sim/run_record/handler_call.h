// One call of a script's named interrupt handler ("record", "set_register",
// "count"), as the handler saw it: the vector, the processor, the machine's
// delivery it ran in and what it did with the context record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/efi/system_context.h"

namespace sim::run_record {

// The handlers' names as a script gives them.
inline constexpr char kRecordHandler[] = "record";
inline constexpr char kSetRegisterHandler[] = "set_register";
inline constexpr char kCountHandler[] = "count";

struct HandlerCall {
  std::string handler;  // kRecordHandler, ...
  int64_t vector = 0;
  int processor = -1;
  // The machine's interrupt delivery the call ran in (its index), if any.
  std::optional<size_t> delivery;
  uint64_t contextAddress = 0;
  std::optional<EFI_SYSTEM_CONTEXT_X64> context;  // "record": the record as received
  std::string field;                              // "set_register": the field, its value before and after
  uint64_t before = 0, after = 0;
  uint64_t count = 0;  // "count": this vector's calls so far, this one included
};

}  // namespace sim::run_record
