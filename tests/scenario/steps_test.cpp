// The script steps: `call` through the call table (arguments and outputs by
// parameter name, refusals), `dump` of a range and of the S3 resume page,
// `signal` of any event group, `install` reaching the module's protocol
// notification, and steps the run never reached.
#include <gtest/gtest.h>

#include "platform/efi/boot_services.h"
#include "platform/efi/event.h"
#include "platform/efi/system_table.h"
#include "sim/board/json_values.h"
#include "sim/scenario/steps.h"
#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

// A test module's protocol: Scale multiplies, Count reports what the
// module's notifications counted.
constexpr EFI_GUID kStepsProtocolGuid = {
    0x2D9C61E4, 0x8A0B, 0x4C7F, {0x93, 0x15, 0x6E, 0x2A, 0xB8, 0x47, 0xD0, 0x5C}};
constexpr EFI_GUID kCustomGroup = {
    0x71F0A2B3, 0x64C5, 0x4D96, {0xA7, 0x08, 0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E}};
// Must spell the same GUID as kCustomGroup. The first two bytes of its array, A7 and 08, form the
// fourth group, and the other six form the last.
constexpr char kCustomGroupText[] = "71F0A2B3-64C5-4D96-A708-192A3B4C5D6E";
constexpr uint8_t kPagePattern = 0x5A;
constexpr uint64_t kPageBytes = 0x1000;
// The non-volatile bit, 1, together with the boot-services-access bit, 2.
constexpr UINT32 kNonVolatileBootAccess = 0x3;

using STEPS_SCALE = EFI_STATUS(EFIAPI*)(UINT64 Value, UINT32 Factor, BOOLEAN Negate, INT64* Result);
using STEPS_COUNT = EFI_STATUS(EFIAPI*)(UINT32* GroupSignals);
// The interface as both sides in this file see it: the module installs a pointer to it, and the
// Invoke functions cast the pointer they receive back to this type.
struct STEPS_PROTOCOL {
  STEPS_SCALE Scale;
  STEPS_COUNT Count;
};

// Shared by one run: OnGroup raises it, Count reads it, and StepsModule sets it back to zero.
constinit UINT32 gGroupSignals = 0;

// A zero factor returns before Result is written, so the caller keeps what it had there. Otherwise
// the product is formed in unsigned 64-bit arithmetic, where an overflow wraps, and is made signed
// before the sign is applied: 0x10 times 3 with Negate set gives -48.
EFI_STATUS EFIAPI Scale(UINT64 Value, UINT32 Factor, BOOLEAN Negate, INT64* Result) {
  if (Factor == 0) return EFI_INVALID_PARAMETER;
  *Result = static_cast<INT64>(Value * Factor) * (Negate ? -1 : 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Count(UINT32* GroupSignals) {
  *GroupSignals = gGroupSignals;
  return EFI_SUCCESS;
}

// Has static storage because the firmware keeps the pointer to it after the entry point has
// returned, and later steps call through it.
constinit STEPS_PROTOCOL gProtocol = {.Scale = Scale, .Count = Count};

VOID EFIAPI OnGroup(EFI_EVENT, VOID*) {
  ++gGroupSignals;
}

// Prepares what the steps need: the protocol, an event in the custom group, and a patterned page
// whose address is stored in a variable. The counter is cleared first because several boots take
// place in one test process and would otherwise add up.
EFI_STATUS EFIAPI StepsModule(EFI_HANDLE, EFI_SYSTEM_TABLE* st) {
  gGroupSignals = 0;
  // A null handle asks InstallProtocolInterface to create a new one.
  EFI_HANDLE handle = nullptr;
  st->BootServices->InstallProtocolInterface(&handle, &kStepsProtocolGuid, EFI_NATIVE_INTERFACE, &gProtocol);
  EFI_EVENT event = nullptr;
  st->BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGroup, nullptr, &kCustomGroup, &event);
  // A page with a pattern, published as the S3 resume page is.
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  // With AllocateMaxAddress the variable is both input and output: it enters as the highest
  // address allowed, 0xFFFFFFFF, and comes back as the page's address. The limit is what lets the
  // address fit the 32-bit variable published below.
  st->BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page);
  auto* bytes = reinterpret_cast<uint8_t*>(page);
  // The cast keeps the low eight bits, so the bytes run 0x5A, 0x5B and so on, reach 0 at offset
  // 166, and repeat every 256 bytes.
  for (uint64_t i = 0; i < kPageBytes; ++i) bytes[i] = static_cast<uint8_t>(kPagePattern + i);
  UINT32 published = static_cast<UINT32>(page);
  st->RuntimeServices->SetVariable(sim::scenario::kS3ResumeVariable, &sim::scenario::kS3ResumeVendor,
                                   kNonVolatileBootAccess, sizeof published, &published);
  return EFI_SUCCESS;
}

// Turns the step's named arguments into a call of Scale. All three are read before anything is
// stored in the output, so a missing one leaves the output empty. After the call Result is stored
// whatever the status, which is why a refused zero factor still reports the initial 0.
EFI_STATUS InvokeScale(void* interface, const json& args, json* out) {
  const UINT64 value = sim::scenario::Argument(args, "Value");
  const UINT32 factor = static_cast<UINT32>(sim::scenario::Argument(args, "Factor"));
  const BOOLEAN negate = static_cast<BOOLEAN>(sim::scenario::Argument(args, "Negate"));
  INT64 result = 0;
  EFI_STATUS s = static_cast<STEPS_PROTOCOL*>(interface)->Scale(value, factor, negate, &result);
  (*out)["Result"] = result;
  return s;
}

EFI_STATUS InvokeCount(void* interface, const json&, json* out) {
  UINT32 signals = 0;
  EFI_STATUS s = static_cast<STEPS_PROTOCOL*>(interface)->Count(&signals);
  (*out)["GroupSignals"] = signals;
  return s;
}

// A row for a protocol nobody installs.
EFI_STATUS InvokeNever(void*, const json&, json*) {
  return EFI_SUCCESS;
}

// Registers the module and the call rows that link a name such as "Steps.Scale" to a protocol GUID
// and the function that makes the call. The last row has a GUID that StepsModule does not install,
// so the step must fail on the lookup and not in InvokeNever.
TestModules StepsModules() {
  constexpr EFI_GUID kNeverInstalled = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  return {{{"steps", StepsModule}},
          {{"Steps", "Scale", kStepsProtocolGuid, InvokeScale},
           {"Steps", "Count", kStepsProtocolGuid, InvokeCount},
           {"Absent", "Member", kNeverInstalled, InvokeNever}}};
}

// Boots one processor with the given steps. The Steps rows are registered for any module, but
// their protocol exists only when the module is "steps"; tests that pass "probe" use the probe's
// rows.
json RunSteps(const json& steps, const char* module = "steps") {
  return RunScenarioJson({{"board", "f17h-1p"}, {"module", module}, {"steps", steps}}, StepsModules()).report;
}

struct CallCase {
  const char* name;
  json step;
  const char* status;
  json out;
  const char* error;  // a fragment of the step's error, or empty
};

class CallSteps : public testing::TestWithParam<CallCase> {};

// An empty expected error means that the step must have no "error" field. This separates two cases
// with the same status: in MemberStatus the member itself returned EFI_INVALID_PARAMETER, while in
// MissingArgument the step was refused and says why.
TEST_P(CallSteps, CallTheMemberByTableWithArgumentsAndOutputsByName) {
  const CallCase& c = GetParam();
  const json r = RunSteps(json::array({c.step}));
  const json& s = r["steps"][0];
  EXPECT_EQ(s["status"], c.status) << s.dump();
  EXPECT_EQ(s["out"], c.out);
  if (*c.error != '\0') {
    ASSERT_TRUE(s.contains("error")) << s.dump();
    EXPECT_NE(s["error"].get<std::string>().find(c.error), std::string::npos) << s.dump();
  } else {
    EXPECT_FALSE(s.contains("error")) << s.dump();
  }
  // The step is reported as given.
  EXPECT_EQ(s["call"], c.step["call"]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallSteps,
    testing::Values(
        CallCase{"Scale",
                 {{"call", "Steps.Scale"}, {"args", {{"Value", "0x10"}, {"Factor", 3}, {"Negate", true}}}},
                 "EFI_SUCCESS",
                 {{"Result", -48}},
                 ""},
        CallCase{"MemberStatus",
                 {{"call", "Steps.Scale"}, {"args", {{"Value", 1}, {"Factor", 0}, {"Negate", false}}}},
                 "EFI_INVALID_PARAMETER",
                 {{"Result", 0}},
                 ""},
        CallCase{"MissingArgument",
                 {{"call", "Steps.Scale"}, {"args", {{"Value", 1}}}},
                 "EFI_INVALID_PARAMETER",
                 json::object(),
                 "\"Factor\" is missing"},
        CallCase{
            "UnknownMember", {{"call", "Steps.Divide"}}, "EFI_UNSUPPORTED", json::object(), "no such member"},
        CallCase{
            "NotInstalled", {{"call", "Absent.Member"}}, "EFI_NOT_FOUND", json::object(), "not installed"}),
    [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// The custom group is signalled twice and must be counted twice. The legacy_boot signal in between
// belongs to another group and must leave the count at 2.
TEST(ScenarioSteps, SignalRunsTheGroupsNotificationsEachTime) {
  const json r = RunSteps(json::array({json{{"signal", kCustomGroupText}}, json{{"signal", kCustomGroupText}},
                                       json{{"signal", "legacy_boot"}}, json{{"call", "Steps.Count"}}}));
  EXPECT_EQ(r["steps"][3]["out"]["GroupSignals"], 2);
}

TEST(ScenarioSteps, DumpsARangeAndTheS3ResumePage) {
  const json r = RunSteps(
      json::array({json{{"dump", "s3_resume_page"}}, json{{"dump", {{"address", "0x1000"}, {"size", 8}}}},
                   json{{"dump", {{"address", "0xFEE00000"}, {"size", 4}}}}}));
  // Three dumps are requested and two are recorded: the one at 0xFEE00000 is refused and adds no
  // entry.
  ASSERT_EQ(r["memory"].size(), 2u);
  const json& page = r["memory"][0];
  EXPECT_EQ(page["name"], "s3_resume_page");
  EXPECT_EQ(page["size"], kPageBytes);
  EXPECT_EQ(page["bytes"].get<std::string>().substr(0, 8), "5a5b5c5d");
  // The module asked for a page at or below 0xFFFFFFFF, so the address must be page aligned and
  // fit 32 bits.
  const uint64_t address = HexValue(page["address"]);
  EXPECT_EQ(address % kPageBytes, 0u);
  EXPECT_LE(address, 0xFFFFFFFFu);
  EXPECT_EQ(r["memory"][1]["address"], "0x1000");
  // Two hex digits for each of the 8 bytes.
  EXPECT_EQ(r["memory"][1]["bytes"].get<std::string>().size(), 16u);
  // Device memory is not plain memory: nothing to dump.
  EXPECT_EQ(r["steps"][2]["status"], "EFI_NOT_FOUND");
}

TEST(ScenarioSteps, InstallSignalsOnlyRegistrationsMadeBefore) {
  // The probe registered for its watched protocol at its entry: a first and
  // a second installation are each seen once.
  const json r = RunSteps(json::array({json{{"install", "0E4B9F3A-7C21-4D58-B16A-2F90448D137E"}},
                                       json{{"install", "0E4B9F3A-7C21-4D58-B16A-2F90448D137E"}},
                                       json{{"call", "Probe.GetCounts"}}}),
                          "probe");
  // One count for each installation: a missed second one would give 1, and a first one reported
  // again would give 3.
  EXPECT_EQ(r["steps"][2]["out"]["WatchedInstalls"], 2);
}

TEST(ScenarioSteps, ExitBootServicesRunsItsEventsAndLaterAdvanceOnlyPassesTime) {
  const json r =
      RunSteps(json::array({json{{"exit_boot_services", json::object()}}, json{{"advance", 2000}}}), "probe");
  EXPECT_EQ(r["steps"][0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(r["steps"][1]["status"], "EFI_SUCCESS");
  // Still the last line after the advance of 2000 us, so nothing that prints has run since the
  // exit.
  EXPECT_EQ(r["debug"].back()["text"], "probe: exit boot services\n");
  EXPECT_GE(r["virtual_time_us"].get<uint64_t>(), 2000u);
}

// These errors are found while the scenario is loaded, before any boot. A well-formed call to an
// unknown member, such as Steps.Divide above, passes the loading and is refused only when its step
// runs.
TEST(ScenarioSteps, MalformedStepsAreRefusedWhenTheScenarioIsRead) {
  for (const json& step : {json{{"jump", 1}}, json{{"call", "NoDot"}}, json{{"signal", "not-a-group"}},
                           json{{"dump", "nowhere"}}, json{{"advance", -1}}, json{{"install", "x"}}}) {
    EXPECT_THROW(sim::scenario::LoadScenario({{"board", "f17h-1p"}, {"steps", json::array({step})}},
                                             SourcePath("boards")),
                 sim::board::BoardError)
        << step.dump();
  }
}

}  // namespace
}  // namespace bootcpu_test

namespace bootcpu_test {
namespace {

// The board makes each pool request of one memory type fail, and the script mixes requests that
// meet this with others that do not. An argument such as "@0.Buffer" stands for the output named
// Buffer of step 0, so later steps can use addresses that are known only at run time.
TEST(ScenarioSteps, ScriptAllocationsMeetTheBoardsInjectedFaultsAndOutputReferences) {
  json board = {{"name", "faulty"},
                {"cpu", {{"family", "0x17"}, {"model", "0x01"}}},
                {"allocation_faults", {{"fail_every_of_type", "EfiRuntimeServicesData"}}}};
  json steps = json::array({
      json{{"call", "Probe.AllocatePool"}, {"args", {{"PoolType", "EfiBootServicesData"}, {"Size", 24}}}},
      json{{"call", "Probe.AllocatePool"}, {"args", {{"PoolType", "EfiRuntimeServicesData"}, {"Size", 24}}}},
      json{{"call", "Probe.FreePool"}, {"args", {{"Buffer", "@0.Buffer"}}}},
      json{{"call", "Probe.FreePool"}, {"args", {{"Buffer", "@0.Buffer"}}}},
      json{{"call", "Probe.AllocatePages"},
           {"args",
            {{"Type", "AllocateMaxAddress"}, {"MemoryType", 10}, {"Pages", 2}, {"Memory", "0x60000000"}}}},
      json{{"call", "Probe.FreePool"}, {"args", {{"Buffer", "@9.Buffer"}}}},
      json{{"dump", {{"address", "@4.Memory"}, {"size", 16}}}},
  });
  const json r = RunScenarioJson({{"board", board}, {"module", "probe"}, {"steps", steps}}).report;
  const json& s = r["steps"];
  EXPECT_EQ(s[0]["status"], "EFI_SUCCESS");
  const uint64_t buffer = HexValue(s[0]["out"]["Buffer"]);
  // Pool blocks start 8 bytes past a multiple of 16, the same offset the probe prints in its own
  // boot.
  EXPECT_EQ(buffer % 16, 8u);
  EXPECT_EQ(s[1]["status"], "EFI_OUT_OF_RESOURCES");
  // The failed request still reports its output, as a null address.
  EXPECT_EQ(s[1]["out"]["Buffer"], "0x0");
  EXPECT_EQ(s[2]["status"], "EFI_SUCCESS");
  EXPECT_EQ(s[3]["status"], "EFI_INVALID_PARAMETER");  // freed already
  EXPECT_EQ(s[4]["status"], "EFI_SUCCESS");
  const uint64_t pages = HexValue(s[4]["out"]["Memory"]);
  // The last byte of both pages has to respect the limit, not just the first: a start at
  // 0x5FFFF000 would end at 0x60000FFF and fail, while 0x5FFFE000 ends at 0x5FFFFFFF.
  EXPECT_LE(pages + 2 * 0x1000 - 1, 0x60000000u);
  EXPECT_EQ(pages % 0x1000, 0u);
  // The script has steps 0 to 6, so "@9.Buffer" refers to nothing; the step is refused with an
  // error, and the dump after it still runs.
  EXPECT_EQ(s[5]["status"], "EFI_INVALID_PARAMETER");
  EXPECT_NE(s[5]["error"].get<std::string>().find("no output of an earlier step"), std::string::npos);
  EXPECT_EQ(s[6]["status"], "EFI_SUCCESS");
  ASSERT_EQ(r["memory"].size(), 1u);
  // Shows that the reference in the dump step was resolved to the address step 4 returned.
  EXPECT_EQ(r["memory"][0]["address"], s[4]["out"]["Memory"]);
  EXPECT_EQ(r["memory"][0]["size"], 16);
  // Only step 1 asked for the failing type; the other pool request and the page request used
  // different ones.
  EXPECT_EQ(r["allocations"]["injected"], 1);
}

}  // namespace
}  // namespace bootcpu_test
