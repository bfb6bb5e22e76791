// Readers of the board JSON that serves the constructor chain's shared
// libraries: heap-block HOBs ("hobs.heap_blocks") and what other modules
// left ("other_modules": the SMM communication buffer, published S3 private
// data, an installed heap list).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/firmware/firmware_config.h"

namespace sim::board {

// A 32-bit signature given as its four characters in memory order ("HEAP",
// "OS3T") or as a number.
uint32_t ReadSignature(const nlohmann::json& value, const std::string& where);

// {"signature", "pool_kind", "active", "data_size", "size", "bytes"}; the
// data is read as ReadBytes reads bytes. Defaults: "HEAP", pool kind 4,
// active, no data.
fw::HeapBlockConfig ReadHeapBlock(const nlohmann::json& j, const std::string& where);
// "hobs.heap_blocks": each block one GUID HOB under the heap-block GUID,
// appended in order (a block may add "length_override").
void ReadHeapBlockHobs(const nlohmann::json& j, std::vector<fw::GuidHobConfig>* hobs);
// "other_modules": {"smm_comm_buffer": bool, "s3_private_data": {...},
// "heap_list_protocol": [blocks]}.
void ReadOtherModules(const nlohmann::json& j, fw::OtherModulesConfig* modules);

}  // namespace sim::board
