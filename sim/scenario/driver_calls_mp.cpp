// MpServices rows: every member of EFI_MP_SERVICES_PROTOCOL but the two
// that run a procedure.
#include "platform/efi/protocols/mp_services.h"
#include "sim/board/json_values.h"
#include "sim/scenario/driver_calls.h"

namespace sim::scenario {

namespace {

using nlohmann::json;

EFI_MP_SERVICES_PROTOCOL* Of(void* interface) {
  return static_cast<EFI_MP_SERVICES_PROTOCOL*>(interface);
}

EFI_STATUS GetNumberOfProcessors(void* i, const json&, json* out) {
  UINTN all = 0, enabled = 0;
  EFI_STATUS s = Of(i)->GetNumberOfProcessors(Of(i), &all, &enabled);
  (*out)["NumberOfProcessors"] = all;
  (*out)["NumberOfEnabledProcessors"] = enabled;
  return s;
}

EFI_STATUS GetProcessorInfo(void* i, const json& args, json* out) {
  const UINTN number = Argument(args, "ProcessorNumber");
  EFI_PROCESSOR_INFORMATION info{};
  EFI_STATUS s = Of(i)->GetProcessorInfo(Of(i), number, &info);
  (*out)["ProcessorInfoBuffer"] = {
      {"ProcessorId", info.ProcessorId},
      {"StatusFlag", board::Hex(info.StatusFlag)},
      {"Location",
       {{"Package", info.Location.Package}, {"Core", info.Location.Core}, {"Thread", info.Location.Thread}}}};
  return s;
}

EFI_STATUS SwitchBsp(void* i, const json& args, json*) {
  const UINTN number = Argument(args, "ProcessorNumber");
  const BOOLEAN enableOld = static_cast<BOOLEAN>(Argument(args, "EnableOldBSP"));
  return Of(i)->SwitchBSP(Of(i), number, enableOld);
}

EFI_STATUS EnableDisableAp(void* i, const json& args, json*) {
  const UINTN number = Argument(args, "ProcessorNumber");
  const BOOLEAN enable = static_cast<BOOLEAN>(Argument(args, "EnableAP"));
  uint64_t health = 0;
  UINT32 healthFlag = 0;
  UINT32* healthArgument = nullptr;
  if (OptionalArgument(args, "HealthFlag", &health)) {
    healthFlag = static_cast<UINT32>(health);
    healthArgument = &healthFlag;
  }
  return Of(i)->EnableDisableAP(Of(i), number, enable, healthArgument);
}

EFI_STATUS WhoAmI(void* i, const json&, json* out) {
  UINTN number = 0;
  EFI_STATUS s = Of(i)->WhoAmI(Of(i), &number);
  (*out)["ProcessorNumber"] = number;
  return s;
}

}  // namespace

std::vector<CallMember> MpServicesCalls() {
  const EFI_GUID g = EFI_MP_SERVICES_PROTOCOL_GUID;
  return {{"MpServices", "GetNumberOfProcessors", g, GetNumberOfProcessors},
          {"MpServices", "GetProcessorInfo", g, GetProcessorInfo},
          {"MpServices", "SwitchBSP", g, SwitchBsp},
          {"MpServices", "EnableDisableAP", g, EnableDisableAp},
          {"MpServices", "WhoAmI", g, WhoAmI}};
}

}  // namespace sim::scenario
