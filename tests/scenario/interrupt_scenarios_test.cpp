// The shipped interrupt scenarios on both families, through the driver's
// own IDT, stubs and copied entry routine in the emulator: the context
// record a recording handler receives, the registers at the sentinel after
// handlers that change Rcx, Rax or Rip, a vector without a handler, a
// counting handler, the default handler's halt with the vector on port
// 0x80, and the #GP(0) of native code's access to an MSR no board has.
#include <gtest/gtest.h>

#include "sim/board/json_values.h"
#include "sim/report/report.h"
#include "sim/report/text.h"
#include "sim/run_record/handler_call.h"
#include "sim/run_record/register_names.h"
#include "sim/scenario/interrupt_steps.h"
#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;
using sim::board::Hex;

// The simulated boot processor runs with the 64-bit code selector 0x38 and
// data selectors 0x30, which the driver's GDT copy keeps.
constexpr char kCodeSelector[] = "0x38";
constexpr char kDataSelector[] = "0x30";
constexpr char kIdtLimit[] = "0xfff";
constexpr char kGdtLimit[] = "0x47";
constexpr char kFcwAtReset[] = "0x37f";
constexpr char kMxcsrAtReset[] = "0x1f80";
constexpr uint64_t kCr0Paging = 1ull << 31;
constexpr uint64_t kCr0Protection = 1ull << 0;
constexpr uint64_t kCr4Pae = 1ull << 5;
constexpr uint64_t kCr4Osfxsr = 1ull << 9;
constexpr uint64_t kPageMask = 0xFFF;
constexpr uint64_t kRecordAlignment = 16;
constexpr uint64_t kRecordMisalignment = 8;  // FxSaveState, 8 bytes in, is 16-byte aligned
constexpr char kPageFaultWriteNotPresent[] = "0x2";
constexpr uint32_t kUnimplementedMsr = 0xC0011234;

// The shipped scenarios' steps, by index.
constexpr size_t kLoadIdtStep = 0;
constexpr size_t kPageFaultStep = 3;
constexpr size_t kVector32Step = 5;
constexpr size_t kVector40Step = 6;
constexpr size_t kRcxStep = 8;
constexpr size_t kRaxStep = 10;
constexpr size_t kRipStep = 12;
constexpr size_t kFirstCountStep = 14;
constexpr size_t kHaltStep = 16;

struct Family {
  const char* scenario;
  const char* pageFaultAddress;
  int haltVector;
  const char* haltPostCode;
};
void PrintTo(const Family& f, std::ostream* os) {
  *os << f.scenario;
}

class InterruptScenario : public testing::TestWithParam<Family> {
 protected:
  static void SetUpTestSuite() { reports_ = new std::map<std::string, json>(); }
  static void TearDownTestSuite() {
    delete reports_;
    reports_ = nullptr;
  }

  // One run per scenario, shared by the suite's tests.
  const json& Report() {
    json& r = (*reports_)[GetParam().scenario];
    if (r.is_null()) r = RunShippedScenario(GetParam().scenario).report;
    return r;
  }
  // The delivery a step made.
  const json& DeliveryOf(size_t step) {
    for (const json& d : Report()["interrupts"]) {
      if (d["step"] == step) return d;
    }
    ADD_FAILURE() << "no delivery of step " << step;
    static const json kNone = json::object();
    return kNone;
  }
  const json& OnlyCall(size_t step) {
    const json& calls = DeliveryOf(step)["handler_calls"];
    EXPECT_EQ(calls.size(), 1u) << calls.dump();
    static const json kNone = json::object();
    return calls.empty() ? kNone : calls[0];
  }

  static std::map<std::string, json>* reports_;
};
std::map<std::string, json>* InterruptScenario::reports_ = nullptr;

TEST_P(InterruptScenario, APageFaultReachesTheRecordingHandlerWithTheStateTheProcessorHad) {
  const json& d = DeliveryOf(kPageFaultStep);
  EXPECT_EQ(d["vector"], 14);
  EXPECT_EQ(d["error_code"], kPageFaultWriteNotPresent);
  const json& call = OnlyCall(kPageFaultStep);
  EXPECT_EQ(call["handler"], sim::run_record::kRecordHandler);
  EXPECT_EQ(call["vector"], 14);
  EXPECT_EQ(HexValue(call["record_address"]) % kRecordAlignment, kRecordMisalignment);
  const json& c = call["context"];
  EXPECT_EQ(c["ExceptionData"], kPageFaultWriteNotPresent);
  EXPECT_EQ(c["Cr2"], GetParam().pageFaultAddress);
  // The processor's frame: the faulting instruction is the interrupted
  // code's RIP, the sentinel.
  const json& interrupted = d["interrupted"];
  EXPECT_EQ(c["Rip"], interrupted["rip"]);
  EXPECT_EQ(c["Rsp"], interrupted["rsp"]);
  EXPECT_EQ(c["Rflags"], interrupted["rflags"]);
  EXPECT_EQ(c["Cs"], kCodeSelector);
  for (const char* selector : {"Ss", "Ds", "Es", "Fs", "Gs"})
    EXPECT_EQ(c[selector], kDataSelector) << selector;
  // The general registers as the script left them: the distinct defaults.
  const sim::emu::GeneralRegisters defaults = sim::scenario::DefaultInterruptedRegisters();
  const std::pair<const char*, uint64_t> general[] = {
      {"Rax", defaults.rax}, {"Rbx", defaults.rbx}, {"Rcx", defaults.rcx}, {"Rdx", defaults.rdx},
      {"Rsi", defaults.rsi}, {"Rdi", defaults.rdi}, {"Rbp", defaults.rbp}, {"R8", defaults.r8},
      {"R9", defaults.r9},   {"R10", defaults.r10}, {"R11", defaults.r11}, {"R12", defaults.r12},
      {"R13", defaults.r13}, {"R14", defaults.r14}, {"R15", defaults.r15}};
  for (const auto& [field, value] : general) EXPECT_EQ(c[field], Hex(value)) << field;
  // Control registers of long mode with SSE, and the descriptor tables the
  // driver built: its IDT as load_idt loaded it, its GDT copy.
  EXPECT_EQ(HexValue(c["Cr0"]) & (kCr0Paging | kCr0Protection), kCr0Paging | kCr0Protection);
  EXPECT_EQ(HexValue(c["Cr4"]) & (kCr4Pae | kCr4Osfxsr), kCr4Pae | kCr4Osfxsr);
  EXPECT_NE(HexValue(c["Cr3"]), 0u);
  EXPECT_EQ(HexValue(c["Cr3"]) & kPageMask, 0u);
  EXPECT_EQ(c["Cr1"], "0x0");
  EXPECT_EQ(c["Ldtr"], "0x0");
  const json& loaded = Report()["steps"][kLoadIdtStep]["out"];
  EXPECT_EQ(c["Idtr"]["base"], loaded["base"]);
  EXPECT_EQ(c["Idtr"]["limit"], kIdtLimit);
  EXPECT_EQ(c["Gdtr"]["limit"], kGdtLimit);
  EXPECT_NE(HexValue(c["Gdtr"]["base"]), 0u);
  EXPECT_EQ(c["FxSaveState"]["Fcw"], kFcwAtReset);
  EXPECT_EQ(c["FxSaveState"]["Mxcsr"], kMxcsrAtReset);
  // Back at the sentinel with the error code removed: the stack and every
  // register as they were.
  EXPECT_TRUE(d["returned"]);
  EXPECT_EQ(d["at_sentinel"], interrupted);
  EXPECT_EQ(Report()["steps"][kPageFaultStep]["out"]["changed"], json::object());
}

TEST_P(InterruptScenario, AVectorWithoutErrorCodeGivesExceptionDataZeroAndTheGivenRegisters) {
  const json& d = DeliveryOf(kVector32Step);
  EXPECT_TRUE(d["error_code"].is_null());
  const json& c = OnlyCall(kVector32Step)["context"];
  EXPECT_EQ(c["ExceptionData"], "0x0");
  EXPECT_EQ(c["Rax"], "0x123456789abcdef");
  EXPECT_EQ(c["R11"], "0xb0b0b0b0b0b0b0b");
  EXPECT_EQ(c["Rip"], d["interrupted"]["rip"]);
  EXPECT_EQ(d["at_sentinel"], d["interrupted"]);
}

TEST_P(InterruptScenario, AVectorWithoutHandlerReturnsWithEveryRegisterUnchanged) {
  const json& d = DeliveryOf(kVector40Step);
  EXPECT_TRUE(d["delivered"]);
  EXPECT_TRUE(d["returned"]);
  EXPECT_TRUE(d["handler_calls"].empty());
  EXPECT_EQ(d["at_sentinel"], d["interrupted"]);
  const json& out = Report()["steps"][kVector40Step]["out"];
  EXPECT_EQ(out["changed"], json::object());
  EXPECT_EQ(out["unchanged"].size(), sim::run_record::InterruptedRegisterNames().size() + 2)
      << "and rsp, rip";
}

struct Change {
  size_t step;
  const char* field;
  const char* value;
  const char* register_;  // the register that changes at the sentinel, or null for none
};

TEST_P(InterruptScenario, OnlyAChangedRcxTakesEffectNotRaxOrRip) {
  const Change changes[] = {{kRcxStep, "Rcx", "0xc0ffee00c0ffee", "rcx"},
                            {kRaxStep, "Rax", "0xdead", nullptr},
                            {kRipStep, "Rip", "0x1000", nullptr}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.field);
    const json& call = OnlyCall(change.step);
    EXPECT_EQ(call["handler"], sim::run_record::kSetRegisterHandler);
    ASSERT_TRUE(call.contains("changed"));
    EXPECT_EQ(call["changed"]["field"], change.field);
    EXPECT_EQ(call["changed"]["to"], change.value) << "the handler wrote the record";
    json expected = json::object();
    if (change.register_ != nullptr) {
      expected[change.register_] = {{"interrupted", call["changed"]["from"]}, {"at_sentinel", change.value}};
    }
    EXPECT_EQ(Report()["steps"][change.step]["out"]["changed"], expected);
    EXPECT_TRUE(DeliveryOf(change.step)["returned"]);
  }
}

TEST_P(InterruptScenario, TheCountingHandlerCountsItsVectorsCalls) {
  EXPECT_EQ(OnlyCall(kFirstCountStep)["count"], 1);
  EXPECT_EQ(OnlyCall(kFirstCountStep + 1)["count"], 2);
  EXPECT_EQ(OnlyCall(kFirstCountStep + 1)["vector"], 36);
}

TEST_P(InterruptScenario, OnlyTheDefaultHandlerShowsTheVectorOnPort80AndHaltsTheProcessor) {
  const json& r = Report();
  const json& d = DeliveryOf(kHaltStep);
  EXPECT_EQ(d["vector"], GetParam().haltVector);
  EXPECT_TRUE(d["delivered"]);
  EXPECT_FALSE(d["returned"]);
  EXPECT_TRUE(d["at_sentinel"].is_null());
  EXPECT_TRUE(d["halted"]);
  EXPECT_EQ(d["post_code"], GetParam().haltPostCode);
  EXPECT_TRUE(d["handler_calls"].empty()) << "the driver's own handler, not a test handler";
  EXPECT_EQ(r["steps"][kHaltStep]["status"], sim::report::kStepDidNotReturn);
  EXPECT_EQ(r["steps"][kHaltStep]["out"], json({{"delivery", r["interrupts"].size() - 1}}));
  EXPECT_EQ(r["end"]["kind"], "halted");
  EXPECT_EQ(r["cpus"][0]["state"], "halted");
  EXPECT_EQ(r["cpus"][0]["post_code"], GetParam().haltPostCode);
  ASSERT_FALSE(r["io"].empty());
  const json& last = r["io"].back();
  EXPECT_EQ(last["port"], "0x80");
  EXPECT_EQ(last["value"], GetParam().haltPostCode);
}

TEST_P(InterruptScenario, EveryDeliveryRanTheEmulatedEntryAndEachHandlerThroughTheNativeBridge) {
  const json& r = Report();
  size_t calls = 0;
  for (const json& d : r["interrupts"]) calls += d["handler_calls"].size();
  EXPECT_EQ(r["interrupts"].size(), 9u);
  EXPECT_EQ(r["machine_code"]["interrupt_entry"], r["interrupts"].size());
  // The test handlers' calls and the default handler's, and each
  // application processor's hand-over into the idle loop when the
  // processor-information collection and the late MSR settings restart it
  // (the two dispatches of these boots).
  const size_t apHandOvers = 2 * (r["cpus"].size() - 1);
  EXPECT_EQ(r["machine_code"]["native_handover"], calls + 1 + apHandOvers);
  // Each interrupt step names its delivery.
  for (size_t i = 0; i < r["steps"].size(); ++i) {
    const json& out = r["steps"][i]["out"];
    if (out.contains("delivery")) {
      EXPECT_EQ(r["interrupts"][out["delivery"].get<size_t>()]["step"], i);
    }
  }
}

TEST_P(InterruptScenario, TheTextReportShowsEachDeliveryTheRecordsAndTheHalt) {
  const std::string text = sim::report::RenderText(Report());
  const std::string pageFault = "step 3 cpu0 vector 14 error code 0x2: returned to the sentinel";
  const std::string rcx = "changed at the sentinel: rcx 0x3333333333333333 -> 0xc0ffee00c0ffee";
  const std::string halt = "vector " + std::to_string(GetParam().haltVector) +
                           (GetParam().haltVector == 13 ? " error code 0x18" : " error code -") +
                           ": did not return; halted, POST code " + GetParam().haltPostCode;
  ExpectContains(
      text, {pageFault, rcx, halt, "ExceptionData=0x2", std::string("Cr2=") + GetParam().pageFaultAddress,
             std::string("cpu0 APIC 0 BSP halted, POST code ") + GetParam().haltPostCode});
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, InterruptScenario,
                         testing::Values(Family{"interrupts-f17h-4p", "0x7ff00123", 13, "0xd"},
                                         Family{"interrupts-f15h-4p-pkg0", "0x40000ffc", 0, "0x0"}),
                         [](const testing::TestParamInfo<Family>& info) {
                           std::string name = info.param.scenario;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

TEST(NativeGeneralProtection, ReachesTheDefaultHandlerWhichHaltsWith0x0D) {
  const json r = RunShippedScenario("native-gp-default-f17h-1p").report;
  ASSERT_EQ(r["interrupts"].size(), 1u);
  const json& d = r["interrupts"][0];
  EXPECT_EQ(d["step"], 1);
  EXPECT_EQ(d["vector"], 13);
  EXPECT_EQ(d["error_code"], "0x0");
  EXPECT_EQ(d["cause"], "rdmsr 0xc0011234: MSR not implemented (#GP)");
  EXPECT_EQ(d["interrupted"]["rcx"], Hex(kUnimplementedMsr));
  EXPECT_TRUE(d["halted"]);
  EXPECT_EQ(d["post_code"], "0xd");
  EXPECT_EQ(r["end"]["kind"], "halted");
  EXPECT_EQ(r["cpus"][0]["post_code"], "0xd");
  EXPECT_EQ(r["steps"][1]["status"], sim::report::kStepDidNotReturn);
}

TEST(NativeGeneralProtection, AHandlerThatReturnsEndsTheRunAsTheFaultNamingTheAccess) {
  const json r = RunShippedScenario("native-gp-handler-f15h-4p-pkg2").report;
  EXPECT_EQ(r["end"]["kind"], "fault");
  EXPECT_EQ(r["end"]["fault"], "unimplemented-msr");
  const std::string access = r["end"]["access"];
  EXPECT_NE(access.find("wrmsr 0xc0011234: MSR not implemented (#GP)"), std::string::npos) << access;
  EXPECT_NE(access.find("cannot resume"), std::string::npos) << access;
  ASSERT_EQ(r["interrupts"].size(), 1u);
  const json& d = r["interrupts"][0];
  EXPECT_TRUE(d["returned"]) << "the handler path came back to the sentinel before the run ended";
  ASSERT_EQ(d["handler_calls"].size(), 1u);
  const json& c = d["handler_calls"][0]["context"];
  EXPECT_EQ(c["ExceptionData"], "0x0");
  // The instruction's operands: RCX the MSR, EDX:EAX the value written.
  EXPECT_EQ(c["Rcx"], Hex(kUnimplementedMsr));
  EXPECT_EQ(c["Rdx"], "0x11223344");
  EXPECT_EQ(c["Rax"], "0x55667788");
}

// The driver's boot loads its IDT on every processor: without the driver
// (the probe module) no IDT is loaded.
TEST(NativeGeneralProtection, WithoutAnIdtLoadedTheRunEndsAsTheFaultAtOnce) {
  const json r = RunScenarioJson({{"board", "f17h-1p"},
                                  {"module", "probe"},
                                  {"steps", json::array({json{{"msr", {{"read", "0xc0011234"}}}}})}})
                     .report;
  EXPECT_EQ(r["end"]["kind"], "fault");
  EXPECT_EQ(r["end"]["access"], "rdmsr 0xc0011234: MSR not implemented (#GP)");
  EXPECT_TRUE(r["interrupts"].empty());
  EXPECT_FALSE(r["cpus"][0].contains("post_code"));
}

}  // namespace
}  // namespace bootcpu_test
