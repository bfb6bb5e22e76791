// The shared libraries' report sections, read from simulated memory on the
// firmware's side (no PCD access or protocol lookup is recorded for them).
#include "sim/report/library_sections.h"

#include <cstring>
#include <string>

#include "platform/efi/protocols/heap_list.h"
#include "sim/board/json_values.h"
#include "sim/firmware/platform/other_modules.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/firmware/services/memory_services.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/machine/machine.h"
#include "sim/report/report.h"

namespace sim::report {

namespace {

using board::Hex;
using nlohmann::json;

namespace layout = fw::s3_layout;

// A heap list longer than this is reported as broken (a loop).
constexpr size_t kMaxHeapNodes = 1024;

// Copies a T out of the bytes at an offset, or returns false and leaves *value alone when it does
// not fit. Offsets may come from the table itself, so the size is subtracted, not added, and a
// huge offset cannot wrap round. With 16 bytes, an 8-byte value at offset 8 fits; at offset 12
// only 4 bytes remain and the read fails. memcpy keeps unaligned offsets legal.
template <typename T>
bool ReadAt(const std::vector<uint8_t>& bytes, uint64_t offset, T* value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(value, bytes.data() + offset, sizeof(T));
  return true;
}

// Has three outcomes: null when the PCD token has no value or holds 0, an object with just the
// address and readable=false when the memory cannot be reached, and otherwise the full set of
// fields.
json PrivateData(fw::Firmware& firmware, Machine& machine) {
  const auto& pcd = firmware.Get<fw::PlatformProtocols>().pcd_values();
  auto it = pcd.find(fw::kPcdTokenS3PrivateData);
  if (it == pcd.end() || it->second == 0) return nullptr;
  const uint64_t address = it->second;
  json out = {{"address", Hex(address)}};
  // One request covers the whole structure, so the single null check below serves all the field
  // reads that follow.
  const uint8_t* bytes = machine.PhysicalBytes(address, fw::kS3PrivateDataBytes);
  out["readable"] = bytes != nullptr;
  if (bytes == nullptr) return out;
  uint64_t table = 0;
  std::memcpy(&table, bytes + layout::kTable, sizeof table);
  out["ready_to_lock"] = bytes[layout::kReadyToLock];
  out["table_handed_off"] = bytes[layout::kTableHandedOff];
  out["reserved"] = HexBytes(bytes + layout::kReserved, layout::kReservedBytes);
  out["table"] = Hex(table);
  return out;
}

json Table(fw::Firmware& firmware, Machine& machine, const fw::OtherModules::Table& t) {
  // The copy captured at the free wins over present memory, because a freed range may have been
  // reused since. Present memory is read only for a table without such a copy.
  const std::vector<uint8_t>* atFree = firmware.Get<fw::MemoryServices>().CapturedAtFree(t.address);
  std::vector<uint8_t> bytes;
  if (atFree != nullptr) {
    bytes = *atFree;
  } else if (const uint8_t* now = machine.PhysicalBytes(t.address, t.size)) {
    // When neither source has the table, bytes stays empty, each ReadAt below fails and the
    // decoded fields become null.
    bytes.assign(now, now + t.size);
  }
  json out = {{"address", Hex(t.address)}, {"size", t.size}, {"freed", atFree != nullptr}};
  uint32_t signature = 0;
  uint64_t endOffset = 0;
  uint16_t terminator = 0;
  out["signature"] =
      ReadAt(bytes, layout::kTableSignature, &signature) ? json(Hex(signature)) : json(nullptr);
  uint64_t boundary = 0;
  uint32_t marker = 0;
  // Follows an offset stored in the table: the first read gets the offset, the second the marker
  // found there, and && keeps the second from running on a failed first. In a 64-byte table a
  // stored offset of 32 reads bytes 32 to 35, while 62 leaves 2 bytes for a 4-byte marker and
  // gives null.
  out["boundary_marker"] =
      ReadAt(bytes, layout::kTableBoundary, &boundary) && ReadAt(bytes, boundary, &marker) ? json(Hex(marker))
                                                                                           : json(nullptr);
  // Uses the same two steps as the boundary marker, with a 16-bit value at the end.
  out["at_end_offset"] = ReadAt(bytes, layout::kTableEnd, &endOffset) && ReadAt(bytes, endOffset, &terminator)
                             ? json(Hex(terminator))
                             : json(nullptr);
  out["bytes"] = HexBytes(bytes.data(), bytes.size());
  return out;
}

json S3Library(fw::Firmware& firmware, Machine& machine) {
  fw::OtherModules& modules = firmware.Get<fw::OtherModules>();
  json tables = json::array();
  for (const auto& t : modules.tables()) tables.push_back(Table(firmware, machine, t));
  return {{"private_data", PrivateData(firmware, machine)},
          {"comm_buffer", modules.comm_buffer() != 0 ? json(Hex(modules.comm_buffer())) : json(nullptr)},
          {"tables", tables}};
}

// Decodes one node and tells the caller through readable whether its memory could be reached. An
// unreachable node is returned with its address alone.
json HeapNode(fw::MemoryServices& memory, Machine& machine, uint64_t address, bool* readable) {
  const uint8_t* node = machine.PhysicalBytes(address, sizeof(HEAP_LIST_NODE));
  *readable = node != nullptr;
  if (node == nullptr) return {{"address", Hex(address)}};
  HEAP_BLOCK_HEADER header;
  std::memcpy(&header, node + offsetof(HEAP_LIST_NODE, Header), sizeof header);
  EFI_MEMORY_TYPE type;
  json out = {
      {"address", Hex(address)},
      {"pool_type", memory.TypeOf(address, &type) ? json(board::MemoryTypeName(type)) : json(nullptr)},
      {"header", HexBytes(node + offsetof(HEAP_LIST_NODE, Header), sizeof header)},
      {"signature", Hex(header.Signature)},
      {"data_size", header.DataSize},
      {"pool_kind", header.PoolKind},
      {"active", header.Active}};
  // The data starts directly behind the node structure. A DataSize of 0 gives an empty string
  // whatever the pointer is, and data that cannot be reached gives null, so the two cases stay
  // apart.
  const uint8_t* data = machine.PhysicalBytes(address + sizeof(HEAP_LIST_NODE), header.DataSize);
  out["data"] = header.DataSize == 0 ? json("")
                : data != nullptr    ? json(HexBytes(data, header.DataSize))
                                     : json(nullptr);
  return out;
}

// Walks the installed list from its head and returns null when the protocol is not in the
// database. The protocol's pointer value doubles as its address in the report.
json HeapList(fw::Firmware& firmware, Machine& machine) {
  auto* protocol =
      static_cast<HEAP_LIST_PROTOCOL*>(firmware.Get<fw::ProtocolDatabase>().Find(HEAP_LIST_PROTOCOL_GUID));
  if (protocol == nullptr) return nullptr;
  const uint64_t address = reinterpret_cast<uint64_t>(protocol);
  fw::MemoryServices& memory = firmware.Get<fw::MemoryServices>();
  json out = {{"protocol", Hex(address)},
              {"installed_by",
               address == firmware.Get<fw::OtherModules>().installed_heap_list() ? "other_module" : "driver"},
              {"revision", protocol->Revision}};
  const LIST_ENTRY* head = &protocol->HeapList;
  json nodes = json::array();
  bool complete = true;
  // The head sits in the protocol and is no node itself. An empty list links back to the head at
  // once and gives no nodes, with complete still true.
  for (const LIST_ENTRY* link = head->ForwardLink; link != head;) {
    // Runs only while the walk has not returned to the head, so a list of exactly kMaxHeapNodes
    // nodes still counts as complete.
    if (nodes.size() == kMaxHeapNodes) {
      complete = false;
      break;
    }
    bool readable = false;
    // The link's address is passed as the node's address, which holds only while the LIST_ENTRY is
    // the first member of HEAP_LIST_NODE.
    nodes.push_back(HeapNode(memory, machine, reinterpret_cast<uint64_t>(link), &readable));
    // Must come before the step to the next link, which reads the node's memory directly. The
    // unreadable node stays in the list as its last entry.
    if (!readable) {
      complete = false;
      break;
    }
    link = link->ForwardLink;
  }
  out["nodes"] = nodes;
  out["complete"] = complete;
  return out;
}

}  // namespace

void AddLibrarySections(fw::Firmware& firmware, Machine& machine, json* report) {
  (*report)["s3_library"] = S3Library(firmware, machine);
  (*report)["heap_list"] = HeapList(firmware, machine);
}

}  // namespace sim::report
