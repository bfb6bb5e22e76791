// The S3 table another module builds, laid out by a script step.
#include "sim/scenario/s3_table_step.h"

#include <algorithm>
#include <cstring>

#include "platform/efi/system_table.h"
#include "sim/board/board_sections.h"
#include "sim/board/json_values.h"
#include "sim/board/library_inputs.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/platform/other_modules.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/firmware/services/memory_services.h"
#include "sim/machine/machine.h"

namespace sim::scenario {

namespace {

using board::BoardError;
using nlohmann::json;

namespace layout = fw::s3_layout;

constexpr uint64_t kMaxTableBytes = 0x10000;

// The table must reach past whichever ends last: the header, the 4-byte marker or the 2-byte
// terminator. With the default offsets the marker ends at 0x1004 and the terminator at 0x202. The
// marker's place counts even when the marker is not written.
uint64_t NeededBytes(const S3TableStep& s) {
  return std::max(
      {layout::kTableHeaderBytes, s.boundaryOffset + sizeof(uint32_t), s.endOffset + sizeof(uint16_t)});
}

// Copies bytes because a scripted offset need not be aligned for the value. There is no bounds
// check here, so the caller must have sized the table with NeededBytes.
void Put(uint8_t* table, uint64_t offset, const void* value, size_t size) {
  std::memcpy(table + offset, value, size);
}

}  // namespace

S3TableStep ParseS3TableStep(const json& v, const std::string& where) {
  board::CheckKeys(v, {"signature", "boundary_offset", "marker", "end_offset", "size", "memory_type"}, where);
  S3TableStep s;
  if (v.contains("signature")) s.signature = board::ReadSignature(v["signature"], where + ".signature");
  if (v.contains("boundary_offset")) {
    s.boundaryOffset = board::ToUnsigned(v["boundary_offset"], kMaxTableBytes, where + ".boundary_offset");
  }
  if (v.contains("marker")) {
    // A null marker means that none is written, while a missing key keeps the default marker.
    s.writeMarker = !v["marker"].is_null();
    if (s.writeMarker) s.marker = board::ReadSignature(v["marker"], where + ".marker");
  }
  if (v.contains("end_offset")) {
    s.endOffset = board::ToUnsigned(v["end_offset"], kMaxTableBytes, where + ".end_offset");
  }
  if (v.contains("size")) s.size = board::ToUnsigned(v["size"], kMaxTableBytes, where + ".size");
  if (v.contains("memory_type")) {
    const std::string name = v["memory_type"].get<std::string>();
    auto type = board::MemoryTypeByName(name);
    if (!type) throw BoardError(where + ".memory_type: no memory type \"" + name + "\"");
    s.memoryType = *type;
  }
  // Checked after all keys are read because it depends on both offsets. A size of 4096 with the
  // default offsets is refused, since the marker there ends at byte 4100. Zero passes and means
  // that the size is computed when the step runs.
  if (s.size != 0 && s.size < NeededBytes(s)) {
    throw BoardError(where + ".size: " + std::to_string(s.size) +
                     " bytes do not hold the header, the marker at " + board::Hex(s.boundaryOffset) +
                     " and the terminator at " + board::Hex(s.endOffset));
  }
  return s;
}

EFI_STATUS RunS3TableStep(fw::Firmware& firmware, const S3TableStep& s, json* out, std::string* error) {
  // Looked up as the platform sees it: no PCD access of the driver's is recorded.
  const auto& pcd = firmware.Get<fw::PlatformProtocols>().pcd_values();
  auto token = pcd.find(fw::kPcdTokenS3PrivateData);
  // A token that is missing and one that is 0 both mean that no private data has been published
  // yet.
  if (token == pcd.end() || token->second == 0) {
    *error = "no private data published (PCD token 666 is 0)";
    return EFI_NOT_READY;
  }
  uint8_t* data = firmware.machine().PhysicalBytes(token->second, fw::kS3PrivateDataBytes);
  if (data == nullptr) {
    *error = "PCD token 666 names " + board::Hex(token->second) + ", which is no simulated memory";
    return EFI_NOT_FOUND;
  }
  // Either way the buffer holds every field written below, because the parser has already refused
  // a given size that is too small.
  const uint64_t size = s.size != 0 ? s.size : NeededBytes(s);
  VOID* buffer = nullptr;
  const EFI_STATUS status = firmware.system_table()->BootServices->AllocatePool(s.memoryType, size, &buffer);
  if (EFI_ERROR(status)) {
    *error = "the table's pool could not be allocated";
    return status;
  }
  auto* table = static_cast<uint8_t*>(buffer);
  // Pool memory comes with undefined contents. Clearing it gives the terminator its zero bytes, as
  // nothing is written at endOffset later, and leaves zeros at the marker's place when the marker
  // is left out.
  std::memset(table, 0, size);
  Put(table, layout::kTableSignature, &s.signature, sizeof s.signature);
  Put(table, layout::kTableBoundary, &s.boundaryOffset, sizeof s.boundaryOffset);
  Put(table, layout::kTableEnd, &s.endOffset, sizeof s.endOffset);
  if (s.writeMarker) Put(table, s.boundaryOffset, &s.marker, sizeof s.marker);

  const uint64_t address = reinterpret_cast<uint64_t>(table);
  // The address is stored only after the table is filled, so the private data never points to a
  // half-built table. A failed allocation returns earlier and leaves the old pointer as it was.
  std::memcpy(data + layout::kTable, &address, sizeof address);
  // This and the next call take the size actually allocated, not s.size, which may be 0.
  firmware.Get<fw::MemoryServices>().CaptureOnFree(address, size);
  firmware.Get<fw::OtherModules>().AddTable({address, size});
  (*out)["table"] = board::Hex(address);
  return EFI_SUCCESS;
}

}  // namespace sim::scenario
