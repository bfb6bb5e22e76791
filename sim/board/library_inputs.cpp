// Board JSON for the shared libraries' inputs: heap-block HOBs and the data
// other modules of the platform left.
#include "sim/board/library_inputs.h"

#include "platform/efi/protocols/heap_list.h"
#include "sim/board/board_sections.h"
#include "sim/board/json_values.h"
#include "sim/firmware/platform/other_modules.h"

namespace sim::board {

namespace {

using nlohmann::json;

// Turns the board JSON for heap blocks and for other modules' leftovers into firmware
// configuration structures. ReadHeapBlock serves both callers: ReadHeapBlockHobs turns its result
// into the bytes of a GUID HOB, while ReadOtherModules stores the configuration itself. Both check
// the keys of an entry before calling it, since it does not refuse unknown keys. An absent key
// leaves the field's default in place.
constexpr uint64_t kByteMax = 0xFF;
constexpr uint64_t kU32Max = 0xFFFFFFFF;
constexpr size_t kSignatureChars = 4;
constexpr unsigned kBitsPerByte = 8;

}  // namespace

uint32_t ReadSignature(const json& value, const std::string& where) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // Four characters are taken literally unless they start with "0x": "1234" is the characters 1
    // to 4, while "0x1F" is the number 31. A string of another length must parse as a number.
    if (text.size() == kSignatureChars && text.rfind("0x", 0) != 0) {
      uint32_t signature = 0;
      for (size_t i = 0; i < kSignatureChars; ++i) {
        // The first character lands in the lowest byte, so "HEAP" gives 0x50414548. The unsigned
        // char cast keeps a character above 0x7F from sign-extending over the other bytes.
        signature |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (kBitsPerByte * i);
      }
      return signature;
    }
  }
  return static_cast<uint32_t>(ToUnsigned(value, kU32Max, where));
}

fw::HeapBlockConfig ReadHeapBlock(const json& j, const std::string& where) {
  fw::HeapBlockConfig block;
  if (j.contains("signature")) block.signature = ReadSignature(j["signature"], where + ".signature");
  if (j.contains("pool_kind")) {
    block.poolKind = static_cast<uint8_t>(ToUnsigned(j["pool_kind"], kByteMax, where + ".pool_kind"));
  }
  if (j.contains("active"))
    block.active = static_cast<uint8_t>(ToUnsigned(j["active"], kByteMax, where + ".active"));
  // data_size is stored apart from the bytes that ReadBytes puts into data, and the two are not
  // compared here.
  if (j.contains("data_size")) {
    block.dataSize = static_cast<uint32_t>(ToUnsigned(j["data_size"], kU32Max, where + ".data_size"));
  }
  ReadBytes(j, where, &block.data);
  return block;
}

void ReadHeapBlockHobs(const json& j, std::vector<fw::GuidHobConfig>* hobs) {
  if (!j.is_array()) throw BoardError("hobs.heap_blocks: expected a list");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string where = "hobs.heap_blocks[" + std::to_string(i) + "]";
    CheckKeys(j[i], {"signature", "pool_kind", "active", "data_size", "size", "bytes", "length_override"},
              where);
    fw::GuidHobConfig hob{HEAP_BLOCK_HOB_GUID, fw::HeapBlockBytes(ReadHeapBlock(j[i], where)), std::nullopt};
    if (j[i].contains("length_override")) {
      hob.lengthOverride = static_cast<uint16_t>(ToUnsigned(j[i]["length_override"], kMaxU16, where));
    }
    // Blocks are appended as they are read, so when a later entry throws, the earlier ones are
    // already in the caller's vector.
    hobs->push_back(hob);
  }
}

void ReadOtherModules(const json& j, fw::OtherModulesConfig* modules) {
  CheckKeys(j, {"smm_comm_buffer", "s3_private_data", "heap_list_protocol"}, "other_modules");
  if (j.contains("smm_comm_buffer")) {
    modules->smmCommBuffer = ToBool(j["smm_comm_buffer"], "other_modules.smm_comm_buffer");
  }
  if (j.contains("s3_private_data")) {
    const json& d = j["s3_private_data"];
    const std::string where = "other_modules.s3_private_data";
    CheckKeys(d, {"ready_to_lock", "table_handed_off", "table"}, where);
    fw::OtherModulesConfig::PrivateData data;
    if (d.contains("ready_to_lock")) {
      data.readyToLock =
          static_cast<uint8_t>(ToUnsigned(d["ready_to_lock"], kByteMax, where + ".ready_to_lock"));
    }
    if (d.contains("table_handed_off")) {
      data.tableHandedOff =
          static_cast<uint8_t>(ToUnsigned(d["table_handed_off"], kByteMax, where + ".table_handed_off"));
    }
    if (d.contains("table")) data.table = ToU64(d["table"], where + ".table");
    // An empty object still stores a default PrivateData, whereas a missing key leaves the field
    // as the caller passed it.
    modules->publishedPrivateData = data;
  }
  if (j.contains("heap_list_protocol")) {
    const json& list = j["heap_list_protocol"];
    if (!list.is_array()) throw BoardError("other_modules.heap_list_protocol: expected a list of blocks");
    // The blocks are gathered locally, so a bad entry throws before installedHeapList changes. An
    // empty list is stored too, unlike a missing key.
    std::vector<fw::HeapBlockConfig> blocks;
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string where = "other_modules.heap_list_protocol[" + std::to_string(i) + "]";
      CheckKeys(list[i], {"signature", "pool_kind", "active", "data_size", "size", "bytes"}, where);
      blocks.push_back(ReadHeapBlock(list[i], where));
    }
    modules->installedHeapList = blocks;
  }
}

}  // namespace sim::board
