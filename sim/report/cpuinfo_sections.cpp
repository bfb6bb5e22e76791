// The processor-information report sections, read after the run from the
// driver's module state and the firmware's event and protocol records.
#include "sim/report/cpuinfo_sections.h"

#include "core/ap_callbacks.h"
#include "cpuinfo/boost_callbacks.h"
#include "cpuinfo/boost_protocols.h"
#include "cpuinfo/cpu_info.h"
#include "platform/driver_state.h"
#include "platform/efi/cpu_info_hob.h"
#include "platform/efi/protocols/smm_ready_to_lock.h"
#include "sim/board/json_values.h"
#include "sim/firmware/services/event_services.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/report/cpuinfo_record.h"

namespace sim::report {

namespace {

using board::FormatGuid;
using board::Hex;
using nlohmann::json;

// The HOB's per-processor entries begin at data byte 53, 31 bytes each.
constexpr uint64_t kHobHeaderBytes = sizeof(EFI_HOB_GUID_TYPE);

struct Named {
  const EFI_GUID* guid;
  const char* name;
};
// A protocol missing from this table is still reported, with its GUID but a null name.
const Named kNotifiedProtocols[] = {
    {&kPlatformPowerDownProtocolGuid, "platform power-down protocol"},
    {&kPlatformPowerUpProtocolGuid, "platform power-up protocol"},
    {&kPlatformPowerUpAltProtocolGuid, "platform power-up protocol (second)"},
    {&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL"},
};

struct NamedCallback {
  EFI_EVENT_NOTIFY function;
  const char* name;
};
// Callbacks are recognised by function address, so an entry must be the very function that was
// registered for the event.
const NamedCallback kCallbacks[] = {
    {CoreBoostDisableCallback, "CoreBoostDisableCallback"},
    {CoreBoostEnableCallback, "CoreBoostEnableCallback"},
    {ApDisableCallback, "ApDisableCallback"},
    {ApEnableCallback, "ApEnableCallback"},
};

json NotifiedProtocolName(const EFI_GUID& guid) {
  for (const Named& n : kNotifiedProtocols) {
    // Compares the GUID values and not their addresses, so a registration that holds its own copy
    // still matches.
    if (*n.guid == guid) return n.name;
  }
  return nullptr;
}

json CallbackName(EFI_EVENT_NOTIFY function) {
  for (const NamedCallback& c : kCallbacks) {
    if (c.function == function) return c.name;
  }
  return nullptr;
}

json HobSection(Machine& machine) {
  EFI_HOB_GUID_TYPE* hob = mCpuInfoHob;
  if (hob == nullptr) return nullptr;
  const uint64_t address = reinterpret_cast<uint64_t>(hob);
  const uint8_t* data = CpuInfoHobData(hob);
  const uint64_t length = hob->Header.HobLength;
  json entries = json::array();
  // The walk is bounded by the HOB's length and not by its processor counts, so slots beyond the
  // published count are listed too and can be compared with it.
  for (uint64_t i = 0;; ++i) {
    const uint64_t offset = kHobHeaderBytes + cpu_info_hob::kFirstEntry + i * cpu_info_hob::kEntryBytes;
    // The whole entry must fit. With a 24-byte header and entries from data byte 53, the first
    // spans 77 to 108, so a length of 112 yields one entry and the four spare bytes are ignored.
    if (offset + cpu_info_hob::kEntryBytes > length) break;
    json e = DecodeCpuInfoHobEntry(machine, address + offset);
    // An unreadable entry ends the list, keeping those already decoded.
    if (e.is_null()) break;
    e["index"] = i;
    entries.push_back(e);
  }
  return {{"address", Hex(address)},
          {"length", length},
          {"processor_count", data[cpu_info_hob::kProcessorCount]},
          {"published_count", data[cpu_info_hob::kPublishedCount]},
          {"entries", entries}};
}

}  // namespace

json CpuInfoSection(Machine& machine) {
  // Null only when neither exists. With just one of them, the section is still built and the other
  // half shows as an empty record list or a null HOB.
  if (mCpuInfoRecords == nullptr && mCpuInfoHob == nullptr) return nullptr;
  json records = json::array();
  const uint64_t base = reinterpret_cast<uint64_t>(mCpuInfoRecords);
  // The test of the base keeps a nonzero count from sending the loop through a null array.
  for (uint32_t i = 0; base != 0 && i < mCpuInfoRecordCount; ++i) {
    json r = DecodeCpuInfoRecord(machine, base + uint64_t{i} * sizeof(CPU_INFO_RECORD));
    if (r.is_null()) break;
    r["index"] = i;
    // The bound is tested before the index is used, so a record count above kMaxProcessors does
    // not read past that limit; such records show as not handed out.
    r["handed_out"] = i < kMaxProcessors && mCpuInfoFilled[i] != 0;
    records.push_back(r);
  }
  return {{"hob_processor_count", mHobProcessorCount},
          {"record_count", mCpuInfoRecordCount},
          {"records_address", base != 0 ? json(Hex(base)) : json(nullptr)},
          {"records", records},
          {"hob", HobSection(machine)}};
}

// Joins three sources by event index: the protocol registrations, the event records and the
// activity log. The log is scanned again for each registration, and counts belong to the event, so
// two registrations sharing one event show the same totals.
json ProtocolNotificationsSection(fw::Firmware& firmware) {
  const auto& events = firmware.Get<fw::EventServices>();
  json out = json::array();
  for (const auto& r : firmware.Get<fw::ProtocolDatabase>().notify_registrations()) {
    const std::optional<uint64_t> index = events.IndexOf(r.event);
    json e = {{"protocol", FormatGuid(r.protocol)},
              {"name", NotifiedProtocolName(r.protocol)},
              {"event", index ? json(*index) : json(nullptr)}};
    // Without a known event the row keeps its protocol and name but has no callback, counts or
    // closed state; a missing key therefore differs from a count of 0.
    if (index && *index < events.events().size()) {
      const fw::EventRecord& record = events.events()[*index];
      uint64_t signalled = 0, notified = 0;
      for (const fw::EventActivity& a : events.activity()) {
        if (a.event != *index) continue;
        // Signals and notifications are counted apart because one need not lead to the other;
        // activity of other kinds is ignored.
        signalled += a.kind == fw::EventActivityKind::kSignal ? 1 : 0;
        notified += a.kind == fw::EventActivityKind::kNotify ? 1 : 0;
      }
      e["callback"] = CallbackName(record.function);
      e["signalled"] = signalled;
      e["notified"] = notified;
      e["closed"] = record.closed;
    }
    out.push_back(e);
  }
  return out;
}

// Sections with nothing to show are left out of the report altogether, so readers must test for
// the key and not for null.
void AddCpuInfoSections(const ReportInputs& in, json* report) {
  json cpuInfo = CpuInfoSection(in.machine);
  if (!cpuInfo.is_null()) (*report)["cpu_info"] = cpuInfo;
  json notifications = ProtocolNotificationsSection(in.firmware);
  if (!notifications.empty()) (*report)["protocol_notifications"] = notifications;
}

}  // namespace sim::report
