// The report sections that come from the firmware components' records:
// debug text, status codes, variables, protocols, allocations, PCD and SMM
// communication.
#include <string>

#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/protocols/cpu_info.h"
#include "platform/efi/protocols/debug_print.h"
#include "platform/efi/protocols/heap_list.h"
#include "platform/efi/protocols/legacy_8259.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/protocols/pci_io.h"
#include "platform/efi/protocols/s3_save_state.h"
#include "platform/efi/protocols/smm_communication.h"
#include "platform/efi/protocols/smm_ready_to_lock.h"
#include "platform/efi/protocols/status_code.h"
#include "sim/board/json_values.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/firmware/services/memory_services.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/firmware/services/variable_services.h"
#include "sim/report/report.h"
#include "sim/report/status_names.h"

namespace sim::report {

namespace {

using board::FormatGuid;
using board::Hex;
using nlohmann::json;

// Copies what the firmware components recorded during a run into JSON sections of the report.
// AddFirmwareSections is the entry point: it fetches each component through firmware.Get, builds
// the short sections itself and leaves variables, protocols and allocations to helpers. The
// helpers only read the records and return a new value, so the order of the sections does not
// matter. GUIDs, statuses and memory types become text on the way, and an absent value becomes
// null or a missing key, which keeps it apart from a real zero.
struct KnownProtocol {
  const EFI_GUID* guid;
  const char* name;
};
// A protocol without a row here is still reported, with its GUID and a null name. A new row is
// enough to give it a name.
const KnownProtocol kKnownProtocols[] = {
    {&EFI_CPU_ARCH_PROTOCOL_GUID, "EFI_CPU_ARCH_PROTOCOL"},
    {&EFI_MP_SERVICES_PROTOCOL_GUID, "EFI_MP_SERVICES_PROTOCOL"},
    {&CPU_INFO_PROTOCOL_GUID, "CPU_INFO_PROTOCOL"},
    {&EFI_LEGACY_8259_PROTOCOL_GUID, "EFI_LEGACY_8259_PROTOCOL"},
    {&HEAP_LIST_PROTOCOL_GUID, "HEAP_LIST_PROTOCOL"},
    {&DEBUG_PRINT_PROTOCOL_GUID, "DEBUG_PRINT_PROTOCOL"},
    {&PCD_PROTOCOL_GUID, "PCD_PROTOCOL"},
    {&EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL"},
    {&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "EFI_STATUS_CODE_RUNTIME_PROTOCOL"},
    {&EFI_SMM_COMMUNICATION_PROTOCOL_GUID, "EFI_SMM_COMMUNICATION_PROTOCOL"},
    {&EFI_S3_SAVE_STATE_PROTOCOL_GUID, "EFI_S3_SAVE_STATE_PROTOCOL"},
    {&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL"},
};

// Compares the GUID values, not the pointers, row by row. The nullptr at the end becomes JSON
// null.
json ProtocolName(const EFI_GUID& guid) {
  for (const KnownProtocol& k : kKnownProtocols) {
    if (*k.guid == guid) return k.name;
  }
  return nullptr;
}

json OptionalIndex(const std::optional<size_t>& index) {
  // Both arms are wrapped in json because the conditional needs one common type. Index 0 stays the
  // number 0 and only an empty optional gives null.
  return index ? json(*index) : json(nullptr);
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  // Works on one UTF-16 unit at a time: units from 0x80 up become '?', so an accented letter gives
  // one '?' and a surrogate pair gives two. The result is plain ASCII, which matters because
  // nlohmann's dump throws on invalid UTF-8.
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

json BytesOf(const std::vector<uint8_t>& bytes) {
  return HexBytes(bytes.data(), bytes.size());
}

// Lists the installations first and the lookups after them, so the array is not in time order
// across the two kinds. Installations count only when the driver made them; lookups are not
// filtered.
json ProtocolsSection(fw::ProtocolDatabase& db) {
  json out = json::array();
  for (const auto& i : db.installations()) {
    if (i.by != fw::ProtocolDatabase::Installer::kDriver) continue;
    out.push_back({{"action", "installed"},
                   {"service", i.service},
                   {"protocol", FormatGuid(i.protocol)},
                   {"name", ProtocolName(i.protocol)},
                   {"handle", i.handle}});
  }
  for (const auto& l : db.lookups()) {
    out.push_back({{"action", "located"},
                   {"service", l.service},
                   {"protocol", FormatGuid(l.protocol)},
                   {"name", ProtocolName(l.protocol)},
                   {"handle", OptionalIndex(l.handle)},
                   {"status", StatusName(l.status)}});
  }
  return out;
}

json VariablesSection(fw::VariableServices& v) {
  json out = json::array();
  for (const auto& [key, variable] : v.contents()) {
    // The map key joins name and vendor, so the same name under two vendors gives two entries.
    out.push_back({{"name", Utf8(key.first)},
                   {"vendor", FormatGuid(fw::VariableServices::VendorOf(key))},
                   {"attributes", Hex(variable.attributes)},
                   {"size", variable.data.size()},
                   {"data", BytesOf(variable.data)}});
  }
  return out;
}

const char* AllocateTypeName(EFI_ALLOCATE_TYPE how) {
  switch (how) {
    case AllocateAnyPages:
      return "AllocateAnyPages";
    case AllocateMaxAddress:
      return "AllocateMaxAddress";
    case AllocateAddress:
      return "AllocateAddress";
    // A value outside the three known kinds still gets a row, marked "?".
    default:
      return "?";
  }
}

// Every page request in boot order, with how its address was chosen: the
// ceiling of AllocateMaxAddress, the exact start of AllocateAddress.
json PageRequests(const fw::MemoryServices& m) {
  json out = json::array();
  for (const fw::AllocationRecord& r : m.records()) {
    if (r.kind != fw::AllocationKind::kPages) continue;
    // The record's size is in bytes, so 12288 bytes with 4096-byte pages gives 3 pages. An address
    // of 0 is reported as null.
    json e = {{"index", r.index},
              {"allocate", AllocateTypeName(r.how)},
              {"memory_type", board::MemoryTypeName(r.type)},
              {"pages", r.size / EFI_PAGE_SIZE},
              {"address", r.address != 0 ? json(Hex(r.address)) : json(nullptr)},
              {"status", StatusName(r.status)}};
    // requested is shown under a key that tells how it was meant: an upper limit here, an exact
    // start in the next line. AllocateAnyPages gets neither key.
    if (r.how == AllocateMaxAddress) e["ceiling"] = Hex(r.requested);
    if (r.how == AllocateAddress) e["requested"] = Hex(r.requested);
    out.push_back(e);
  }
  return out;
}

// by_type and the three counters cover the whole record list, while "pages" holds just the page
// requests. "requests" can therefore be larger than the length of "pages".
json AllocationsSection(fw::MemoryServices& m) {
  json byType = json::object();
  for (const auto& [type, t] : m.TotalsByType()) {
    byType[board::MemoryTypeName(type)] = {{"count", t.count},
                                           {"bytes", t.bytes},
                                           {"never_freed_count", t.liveCount},
                                           {"never_freed_bytes", t.liveBytes}};
  }
  uint64_t failed = 0;
  uint64_t injected = 0;
  for (const fw::AllocationRecord& r : m.records()) {
    // failed and injected are counted independently: a record that is injected and also has an
    // error status adds one to both, so the two must not be summed.
    failed += EFI_ERROR(r.status) ? 1 : 0;
    injected += r.injected ? 1 : 0;
  }
  return {{"by_type", byType},
          {"pages", PageRequests(m)},
          {"requests", m.records().size()},
          {"failed", failed},
          {"injected", injected}};
}

}  // namespace

// Each key is assigned even when its list is empty, so a reader finds an empty array instead of a
// missing key. Assignment also replaces whatever the report already held under that key.
void AddFirmwareSections(fw::Firmware& firmware, json* report) {
  json& r = *report;
  fw::PlatformProtocols& platform = firmware.Get<fw::PlatformProtocols>();

  json debug = json::array();
  for (const auto& line : platform.debug_lines())
    debug.push_back({{"mask", Hex(line.mask)}, {"text", line.text}});
  r["debug"] = debug;

  json codes = json::array();
  for (const auto& c : platform.status_codes()) {
    json e = {{"type", Hex(c.type)}, {"value", Hex(c.value)}, {"instance", c.instance}};
    // caller_id and data are optional in the record. Their keys are left out when absent, so a
    // reader must test for them.
    if (c.callerId) e["caller_id"] = FormatGuid(*c.callerId);
    if (c.data) e["data"] = BytesOf(*c.data);
    codes.push_back(e);
  }
  r["status_codes"] = codes;

  r["variables"] = VariablesSection(firmware.Get<fw::VariableServices>());
  r["protocols"] = ProtocolsSection(firmware.Get<fw::ProtocolDatabase>());
  r["allocations"] = AllocationsSection(firmware.Get<fw::MemoryServices>());

  json pcd = json::array();
  for (const auto& a : platform.pcd_accesses()) {
    pcd.push_back({{"member", a.member},
                   {"token", a.token},
                   {"width", a.widthBits},
                   {"value", Hex(a.value)},
                   {"defined", a.defined}});
  }
  r["pcd"] = pcd;

  json smm = json::array();
  for (const auto& m : platform.smm_messages()) {
    // size is null when the message carries no commSize, which differs from a size of 0. The bytes
    // are listed either way.
    smm.push_back({{"size", m.commSize ? json(*m.commSize) : json(nullptr)}, {"bytes", BytesOf(m.bytes)}});
  }
  r["smm_communication"] = smm;
}

}  // namespace sim::report
