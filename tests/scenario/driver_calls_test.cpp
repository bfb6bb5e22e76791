// The call table's rows for the driver's protocols, against stand-in
// protocol instances a test module installs under the published GUIDs:
// arguments reach the member by their parameter names (absent optional
// pointers as null), outputs come back by name.
#include <gtest/gtest.h>

#include <set>

#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/protocols/cpu_info.h"
#include "platform/efi/protocols/legacy_8259.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/system_table.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

// What the stand-ins were called with, in order.
std::vector<std::string> gCalls;

// Keeps an absent argument apart from one passed as zero: a null pointer becomes "null", a pointer
// to 0 becomes "0". Values come out in decimal, so 0xfff0 is recorded as "65520".
std::string Optional(const UINT16* p) {
  return p == nullptr ? "null" : std::to_string(*p);
}

EFI_STATUS EFIAPI SetVectorBase(EFI_LEGACY_8259_PROTOCOL*, UINT8 m, UINT8 s) {
  gCalls.push_back("SetVectorBase " + std::to_string(m) + " " + std::to_string(s));
  return EFI_SUCCESS;
}
// The four outputs differ from one another, so a row that mixed up two of the names would fail.
// Each pointer is written without a null check, so the caller has to supply storage for all four.
EFI_STATUS EFIAPI GetMask(EFI_LEGACY_8259_PROTOCOL*, UINT16* a, UINT16* b, UINT16* c, UINT16* d) {
  *a = 0xFFFB;
  *b = 0x0E00;
  *c = 0xFFFF;
  *d = 0;
  gCalls.push_back("GetMask");
  return EFI_SUCCESS;
}
// Unlike GetMask, all four pointers may be null here. A step that names only LegacyMask 0xfff0 is
// recorded as "SetMask 65520 null null null", which shows both the value and the position it
// arrived in.
EFI_STATUS EFIAPI SetMask(EFI_LEGACY_8259_PROTOCOL*, const UINT16* a, const UINT16* b, const UINT16* c,
                          const UINT16* d) {
  gCalls.push_back("SetMask " + Optional(a) + " " + Optional(b) + " " + Optional(c) + " " + Optional(d));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetMode(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_MODE mode, const UINT16* m, const UINT16* e) {
  gCalls.push_back("SetMode " + std::to_string(mode) + " " + Optional(m) + " " + Optional(e));
  return EFI_SUCCESS;
}
// Checked through its output and status alone: it adds nothing to gCalls, which is why the
// GetVector rows expect an empty call list.
EFI_STATUS EFIAPI GetVector(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ irq, UINT8* vector) {
  // Refuses before writing, so *vector keeps whatever the caller put there. The GetVectorRefused
  // row with Irq 16 therefore sees the caller's own initial value, "0x0". An accepted Irq 3 gives
  // 0x68 + 3 = 0x6b.
  if (irq >= Efi8259IrqMax) return EFI_INVALID_PARAMETER;
  *vector = static_cast<UINT8>(0x68 + irq);
  return EFI_SUCCESS;
}
// The BOOLEAN is printed as a number, so a JSON true is recorded as "1": "EnableIrq 9 1".
EFI_STATUS EFIAPI EnableIrq(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ irq, BOOLEAN level) {
  gCalls.push_back("EnableIrq " + std::to_string(irq) + " " + std::to_string(level));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DisableIrq(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ irq) {
  gCalls.push_back("DisableIrq " + std::to_string(irq));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetInterruptLine(EFI_LEGACY_8259_PROTOCOL*, EFI_HANDLE, UINT8*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI EndOfInterrupt(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ irq) {
  gCalls.push_back("EndOfInterrupt " + std::to_string(irq));
  return EFI_SUCCESS;
}

// The table has static storage because its address is installed as the interface and script steps
// call through it after StandInModule has returned. A local table would leave them a dangling
// pointer.
EFI_LEGACY_8259_PROTOCOL gLegacy = {.SetVectorBase = SetVectorBase,
                                    .GetMask = GetMask,
                                    .SetMask = SetMask,
                                    .SetMode = SetMode,
                                    .GetVector = GetVector,
                                    .EnableIrq = EnableIrq,
                                    .DisableIrq = DisableIrq,
                                    .GetInterruptLine = GetInterruptLine,
                                    .EndOfInterrupt = EndOfInterrupt};

// Total and enabled counts differ (4 and 3) so that exchanged outputs would be noticed.
EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL*, UINTN* all, UINTN* enabled) {
  *all = 4;
  *enabled = 3;
  return EFI_SUCCESS;
}
// Processor numbers 0 to 3 are valid, matching the total of 4 reported above. The ID is twice the
// number so the two can't be confused: number 2 gives ID 4, core 2, and the enabled and health
// bits together make status flag 0x6.
EFI_STATUS EFIAPI GetProcessorInfo(EFI_MP_SERVICES_PROTOCOL*, UINTN n, EFI_PROCESSOR_INFORMATION* info) {
  if (n >= 4) return EFI_NOT_FOUND;
  *info = {n * 2, PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT, {0, static_cast<UINT32>(n), 0}};
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SwitchBsp(EFI_MP_SERVICES_PROTOCOL*, UINTN n, BOOLEAN old) {
  gCalls.push_back("SwitchBSP " + std::to_string(n) + " " + std::to_string(old));
  return EFI_SUCCESS;
}
// The health flag is an optional input passed by pointer. Omitted, it is recorded as "null"; with
// HealthFlag 4 the record ends in "4".
EFI_STATUS EFIAPI EnableDisableAp(EFI_MP_SERVICES_PROTOCOL*, UINTN n, BOOLEAN enable, UINT32* health) {
  gCalls.push_back("EnableDisableAP " + std::to_string(n) + " " + std::to_string(enable) + " " +
                   (health == nullptr ? "null" : std::to_string(*health)));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI WhoAmI(EFI_MP_SERVICES_PROTOCOL*, UINTN* n) {
  *n = 0;
  return EFI_SUCCESS;
}

// The two start-up members stay null, and no row below calls them.
EFI_MP_SERVICES_PROTOCOL gMp = {.GetNumberOfProcessors = GetNumberOfProcessors,
                                .GetProcessorInfo = GetProcessorInfo,
                                .StartupAllAPs = nullptr,
                                .StartupThisAP = nullptr,
                                .SwitchBSP = SwitchBsp,
                                .EnableDisableAP = EnableDisableAp,
                                .WhoAmI = WhoAmI};

// Serves as the scenario's module entry. It installs the 8259 and MP services tables but no CPU
// architectural protocol, and the NotInstalled row depends on that gap to get EFI_NOT_FOUND.
EFI_STATUS EFIAPI StandInModule(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  // gCalls is global and outlives a test case, so it is emptied at entry, before any step runs.
  // Otherwise one row's calls would show up in the next row's comparison.
  gCalls.clear();
  st->BootServices->InstallProtocolInterface(&image, &EFI_LEGACY_8259_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &gLegacy);
  // A null handle asks the boot service to create a new one, so the MP services go on a different
  // handle from the 8259 protocol, which sits on the image handle.
  EFI_HANDLE handle = nullptr;
  st->BootServices->InstallProtocolInterface(&handle, &EFI_MP_SERVICES_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &gMp);
  return EFI_SUCCESS;
}

// One script step and everything it should leave behind. The whole out object and the whole call
// list are compared, so an unexpected extra output or call fails as well as a missing one.
struct RowCase {
  const char* name;
  json step;
  const char* status;
  json out;
  std::vector<std::string> calls;
};

class DriverCallRows : public testing::TestWithParam<RowCase> {};

TEST_P(DriverCallRows, PassArgumentsAndOutputsByPublishedName) {
  const RowCase& c = GetParam();
  // The map binds the module name "stand_in" used in the scenario to the entry function above.
  const json r =
      RunScenarioJson({{"board", "f17h-1p"}, {"module", "stand_in"}, {"steps", json::array({c.step})}},
                      {{{"stand_in", StandInModule}}, {}})
          .report;
  EXPECT_EQ(r["steps"][0]["status"], c.status) << r["steps"][0].dump();
  EXPECT_EQ(r["steps"][0]["out"], c.out);
  EXPECT_EQ(gCalls, c.calls);
}

// Arguments are given both as JSON numbers and as hex strings; "0x200" for EdgeLevel reaches
// SetMode as 512. The case names become part of the test names, so they must be unique and free of
// punctuation such as dashes.
INSTANTIATE_TEST_SUITE_P(
    Rows, DriverCallRows,
    testing::Values(
        RowCase{"EnableIrq",
                {{"call", "Legacy8259.EnableIrq"}, {"args", {{"Irq", 9}, {"LevelTriggered", true}}}},
                "EFI_SUCCESS",
                json::object(),
                {"EnableIrq 9 1"}},
        RowCase{
            "SetVectorBase",
            {{"call", "Legacy8259.SetVectorBase"}, {"args", {{"MasterBase", "0x68"}, {"SlaveBase", "0x70"}}}},
            "EFI_SUCCESS",
            json::object(),
            {"SetVectorBase 104 112"}},
        RowCase{"GetMask",
                {{"call", "Legacy8259.GetMask"}},
                "EFI_SUCCESS",
                {{"LegacyMask", "0xfffb"},
                 {"LegacyEdgeLevel", "0xe00"},
                 {"ProtectedMask", "0xffff"},
                 {"ProtectedEdgeLevel", "0x0"}},
                {"GetMask"}},
        RowCase{"SetMaskPartly",
                {{"call", "Legacy8259.SetMask"}, {"args", {{"LegacyMask", "0xfff0"}}}},
                "EFI_SUCCESS",
                json::object(),
                {"SetMask 65520 null null null"}},
        RowCase{"SetMode",
                {{"call", "Legacy8259.SetMode"}, {"args", {{"Mode", 1}, {"EdgeLevel", "0x200"}}}},
                "EFI_SUCCESS",
                json::object(),
                {"SetMode 1 null 512"}},
        RowCase{"GetVector",
                {{"call", "Legacy8259.GetVector"}, {"args", {{"Irq", 3}}}},
                "EFI_SUCCESS",
                {{"Vector", "0x6b"}},
                {}},
        RowCase{"GetVectorRefused",
                {{"call", "Legacy8259.GetVector"}, {"args", {{"Irq", 16}}}},
                "EFI_INVALID_PARAMETER",
                {{"Vector", "0x0"}},
                {}},
        RowCase{"EndOfInterrupt",
                {{"call", "Legacy8259.EndOfInterrupt"}, {"args", {{"Irq", 12}}}},
                "EFI_SUCCESS",
                json::object(),
                {"EndOfInterrupt 12"}},
        RowCase{"GetNumberOfProcessors",
                {{"call", "MpServices.GetNumberOfProcessors"}},
                "EFI_SUCCESS",
                {{"NumberOfProcessors", 4}, {"NumberOfEnabledProcessors", 3}},
                {}},
        RowCase{"GetProcessorInfo",
                {{"call", "MpServices.GetProcessorInfo"}, {"args", {{"ProcessorNumber", 2}}}},
                "EFI_SUCCESS",
                {{"ProcessorInfoBuffer",
                  {{"ProcessorId", 4},
                   {"StatusFlag", "0x6"},
                   {"Location", {{"Package", 0}, {"Core", 2}, {"Thread", 0}}}}}},
                {}},
        RowCase{
            "EnableDisableApWithoutHealth",
            {{"call", "MpServices.EnableDisableAP"}, {"args", {{"ProcessorNumber", 1}, {"EnableAP", false}}}},
            "EFI_SUCCESS",
            json::object(),
            {"EnableDisableAP 1 0 null"}},
        RowCase{"EnableDisableApWithHealth",
                {{"call", "MpServices.EnableDisableAP"},
                 {"args", {{"ProcessorNumber", 3}, {"EnableAP", true}, {"HealthFlag", 4}}}},
                "EFI_SUCCESS",
                json::object(),
                {"EnableDisableAP 3 1 4"}},
        RowCase{
            "SwitchBsp",
            {{"call", "MpServices.SwitchBSP"}, {"args", {{"ProcessorNumber", 2}, {"EnableOldBSP", true}}}},
            "EFI_SUCCESS",
            json::object(),
            {"SwitchBSP 2 1"}},
        RowCase{"NotInstalled", {{"call", "CpuArch.EnableInterrupt"}}, "EFI_NOT_FOUND", json::object(), {}}),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(DriverCallTable, NamesEachMemberOnceUnderTheFourProtocols) {
  std::set<std::string> names;
  std::set<std::string> protocols;
  for (const auto& row : sim::scenario::DriverCallTable()) {
    // insert reports false in .second for a name already present. The key includes the protocol,
    // so two protocols may share a member name without failing.
    EXPECT_TRUE(names.insert(row.protocol + "." + row.member).second) << row.protocol << "." << row.member;
    protocols.insert(row.protocol);
  }
  // Set equality fails on a missing protocol and on an additional one, so adding a protocol to the
  // table means extending this list.
  EXPECT_EQ(protocols, (std::set<std::string>{"CpuArch", "MpServices", "Legacy8259", "CpuInfo"}));
  EXPECT_EQ(names.count("CpuArch.SetMemoryAttributes"), 1u);
  EXPECT_EQ(names.count("CpuInfo.GetCpuInfo"), 1u);
}

}  // namespace
}  // namespace bootcpu_test
