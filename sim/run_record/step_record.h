// What one script step did, as the run keeps it for the report: how far it
// got, the status it came back with, why it was refused, its outputs by
// name; and the memory a dump step copied.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/efi/status.h"

namespace sim::run_record {

struct StepRecord {
  enum class Progress {
    kNotRun,        // the run ended before the step began
    kDidNotReturn,  // begun, never back (its processor halted, or the run ended inside it)
    kReturned,
  } progress = Progress::kNotRun;
  EFI_STATUS status = EFI_SUCCESS;  // once returned
  std::string error;                // why the step was refused, if it was
  nlohmann::json out = nlohmann::json::object();
};

struct MemoryDump {
  std::string name;  // the named region, or empty for an address range
  uint64_t address = 0;
  std::vector<uint8_t> bytes;
};

}  // namespace sim::run_record
