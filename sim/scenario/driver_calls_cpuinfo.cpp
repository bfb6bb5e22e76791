// The CpuInfo row: GetCpuInfo by Index, with the record pointer it stores
// and that record decoded as the report decodes every record. "Record":
// null passes no place for the pointer.
#include "platform/efi/protocols/cpu_info.h"
#include "platform/efi/status.h"
#include "sim/board/json_values.h"
#include "sim/machine/machine.h"
#include "sim/report/cpuinfo_record.h"
#include "sim/scenario/driver_calls.h"

namespace sim::scenario {

namespace {

using nlohmann::json;

EFI_STATUS GetCpuInfo(void* i, const json& args, json* out) {
  auto* p = static_cast<CPU_INFO_PROTOCOL*>(i);
  const UINTN index = Argument(args, "Index");
  const bool noPlace = args.is_object() && args.contains("Record") && args["Record"].is_null();
  CPU_INFO_RECORD* record = nullptr;
  const EFI_STATUS s = p->GetCpuInfo(p, index, noPlace ? nullptr : &record);
  if (noPlace) return s;
  const uint64_t address = reinterpret_cast<uint64_t>(record);
  (*out)["Record"] = board::Hex(address);
  if (!EFI_ERROR(s) && record != nullptr)
    (*out)["RecordContents"] = report::DecodeCpuInfoRecord(Machine::Current(), address);
  return s;
}

}  // namespace

std::vector<CallMember> CpuInfoCalls() {
  return {{"CpuInfo", "GetCpuInfo", CPU_INFO_PROTOCOL_GUID, GetCpuInfo}};
}

}  // namespace sim::scenario
