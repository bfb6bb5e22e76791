// The "s3_table" script step: plays another module that builds the S3
// boot-script table. It allocates the table from pool through the
// firmware's AllocatePool (so that the library can free it), fills the
// fields the library checks and stores the address in `Table` of the
// private data that PCD token 666 names. Each field can be set, so that
// broken tables can be scripted.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/efi/memory.h"
#include "platform/efi/status.h"

namespace sim::fw {
class Firmware;
}

namespace sim::scenario {

// The step's kind, and the name an "install" step gives the DXE SMM
// ready-to-lock protocol (installed as the platform installs it).
inline constexpr char kS3TableStepKind[] = "s3_table";
inline constexpr char kReadyToLockName[] = "ready_to_lock";

struct S3TableStep {
  uint32_t signature = 0x5433534F;  // "OS3T"
  uint64_t boundaryOffset = 0x1000;
  bool writeMarker = true;  // "marker": null leaves the marker's bytes 0
  uint32_t marker = 0x01558844;
  uint64_t endOffset = 0x200;
  uint64_t size = 0;  // 0: just enough for the header, the marker and a terminator
  EFI_MEMORY_TYPE memoryType = EfiBootServicesData;
};

// {"signature", "boundary_offset", "marker", "end_offset", "size",
// "memory_type"}, every key optional; throws BoardError naming `where`.
S3TableStep ParseS3TableStep(const nlohmann::json& v, const std::string& where);

// Runs on the BSP's context. Outputs "table" (its address); an error and a
// failing status when no private data is published or it cannot be read.
EFI_STATUS RunS3TableStep(fw::Firmware& firmware, const S3TableStep& step, nlohmann::json* out,
                          std::string* error);

}  // namespace sim::scenario
