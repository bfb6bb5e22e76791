// The interrupt steps' shapes: what a scenario may say (error codes only for
// the vectors that carry one, a page fault's error code built from its
// flags, registers by name), what is refused when the scenario is read,
// what is refused when the step runs (a processor that has not started, no
// IDT built or loaded), and the RegisterInterruptHandler row's handler names.
#include <gtest/gtest.h>

#include <set>

#include "sim/board/json_values.h"
#include "sim/run_record/register_names.h"
#include "sim/scenario/interrupt_steps.h"
#include "sim/scenario/scenario.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;
using sim::scenario::InterruptStep;

// One step that reading a scenario must refuse. The step is the whole JSON object as it would
// stand in the "steps" array, so a case can use any step kind, not only "interrupt".
struct Refused {
  const char* name;
  json step;
  const char* error;  // a fragment of the refusal
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Refused. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.name;
}

class RefusedInterruptStep : public testing::TestWithParam<Refused> {};

// Puts the case's step into an otherwise minimal scenario and loads it without running it. The
// case passes only if LoadScenario throws a BoardError. A normal return reaches ADD_FAILURE, and
// an exception of another type leaves the body, which GoogleTest reports as a failure.
TEST_P(RefusedInterruptStep, IsRefusedWhenTheScenarioIsRead) {
  const Refused& c = GetParam();
  try {
    sim::scenario::LoadScenario({{"board", "f17h-1p"}, {"steps", json::array({c.step})}},
                                SourcePath("boards"));
    ADD_FAILURE() << "accepted " << c.step.dump();
  } catch (const sim::board::BoardError& e) {
    // Matching a fragment of the message shows that the step was refused for the intended reason.
    // The type alone would also accept a BoardError about something else, such as a mistake in the
    // case's own JSON.
    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
  }
}

// The error code cases work in both directions: vectors 8, 10, 13, 14 and 17 are refused without
// one, and 15, 16 and 32 are refused with one, even when it is 0. Range cases sit just past the
// limit: vector 256, processor 16, and 0x100000000, the first value that needs 33 bits. Each name
// becomes part of a test name, so it must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInterruptStep,
    testing::Values(
        Refused{
            "NoVector", {{"interrupt", json::object()}}, "\"vector\" (0-255) or \"page_fault\" is missing"},
        Refused{"VectorAbove255", {{"interrupt", {{"vector", 256}}}}, "is above 255"},
        Refused{"DoubleFaultWithoutErrorCode", {{"interrupt", {{"vector", 8}}}}, "carries an error code"},
        Refused{"InvalidTssWithoutErrorCode", {{"interrupt", {{"vector", 10}}}}, "carries an error code"},
        Refused{
            "GeneralProtectionWithoutErrorCode", {{"interrupt", {{"vector", 13}}}}, "carries an error code"},
        Refused{"PageFaultWithoutErrorCode", {{"interrupt", {{"vector", 14}}}}, "carries an error code"},
        Refused{"AlignmentCheckWithoutErrorCode", {{"interrupt", {{"vector", 17}}}}, "carries an error code"},
        Refused{
            "Vector15WithErrorCode", {{"interrupt", {{"vector", 15}, {"error_code", 0}}}}, "no error code"},
        Refused{
            "Vector16WithErrorCode", {{"interrupt", {{"vector", 16}, {"error_code", 0}}}}, "no error code"},
        Refused{
            "Vector32WithErrorCode", {{"interrupt", {{"vector", 32}, {"error_code", 0}}}}, "no error code"},
        Refused{"ErrorCodeAbove32Bits",
                {{"interrupt", {{"vector", 13}, {"error_code", "0x100000000"}}}},
                "is above"},
        Refused{"PageFaultOnAnotherVector",
                {{"interrupt", {{"vector", 13}, {"page_fault", {{"address", 0}}}}}},
                "a page fault is vector 14"},
        Refused{"PageFaultWithErrorCode",
                {{"interrupt", {{"page_fault", {{"address", 0}}}, {"error_code", 2}}}},
                "built from its write"},
        Refused{
            "PageFaultWithoutAddress", {{"interrupt", {{"page_fault", {{"write", true}}}}}}, "\"address\""},
        Refused{"PageFaultFlagNotBoolean",
                {{"interrupt", {{"page_fault", {{"address", 0}, {"write", 1}}}}}},
                "expected true or false"},
        Refused{"UnknownPageFaultKey",
                {{"interrupt", {{"page_fault", {{"address", 0}, {"reserved", true}}}}}},
                "reserved"},
        Refused{"RspGiven", {{"interrupt", {{"vector", 32}, {"registers", {{"rsp", 0}}}}}}, "RSP and RIP"},
        Refused{"RipGiven", {{"interrupt", {{"vector", 32}, {"registers", {{"rip", 0}}}}}}, "RSP and RIP"},
        Refused{
            "UnknownRegister", {{"interrupt", {{"vector", 32}, {"registers", {{"eax", 0}}}}}}, "no register"},
        Refused{"RegistersNotAnObject", {{"interrupt", {{"vector", 32}, {"registers", 5}}}}, "an object"},
        Refused{"UnknownInterruptKey", {{"interrupt", {{"vector", 32}, {"cpu", 0}}}}, "cpu"},
        Refused{"ProcessorAbove15", {{"interrupt", {{"vector", 32}, {"processor", 16}}}}, "processor"},
        Refused{"LoadIdtNotAnObject", {{"load_idt", 0}}, "expected an object"},
        Refused{"LoadIdtUnknownKey", {{"load_idt", {{"idtr", 0}}}}, "idtr"},
        Refused{"MsrReadAndWrite", {{"msr", {{"read", 1}, {"write", 1}, {"value", 0}}}}, "exactly one"},
        Refused{"MsrNeither", {{"msr", {{"value", 0}}}}, "exactly one"},
        Refused{"MsrWriteWithoutValue", {{"msr", {{"write", "0xc0010015"}}}}, "needs \"value\""},
        Refused{"MsrReadWithValue", {{"msr", {{"read", "0xc0010015"}, {"value", 1}}}}, "takes no \"value\""},
        Refused{"MsrAbove32Bits", {{"msr", {{"read", "0x100000000"}}}}, "is above"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// The flags leave out the address, which the test adds, so a case lists only what shapes the error
// code.
struct PageFaultCase {
  json flags;
  uint32_t errorCode;
};

TEST(InterruptStepParse, APageFaultSetsCr2AndBuildsItsErrorCodeFromItsFlags) {
  // Each flag sets one bit: present 0x1, write 0x2, user 0x4, fetch 0x10. All four together give
  // 0x1 + 0x2 + 0x4 + 0x10 = 0x17. Bit 3 stays clear because no flag here sets it. The case with
  // "write" false gives plain 0x4, so an explicit false counts the same as a missing flag.
  const PageFaultCase cases[] = {
      {json::object(), 0x0},
      {{{"write", true}}, 0x2},
      {{{"present", true}}, 0x1},
      {{{"user", true}, {"write", false}}, 0x4},
      {{{"fetch", true}}, 0x10},
      {{{"present", true}, {"write", true}, {"user", true}, {"fetch", true}}, 0x17},
  };
  for (const PageFaultCase& c : cases) {
    // Works on a copy because the cases are const, and adds the address because a page fault
    // without one is refused.
    json fault = c.flags;
    fault["address"] = "0xdeadb000";
    const InterruptStep step =
        sim::scenario::ParseInterruptStep("interrupt", {{"page_fault", fault}}, "steps[0].interrupt");
    // The step names no vector; "page_fault" alone has to select 14.
    EXPECT_EQ(step.vector, 14) << fault.dump();
    EXPECT_EQ(step.errorCode, c.errorCode) << fault.dump();
    EXPECT_EQ(step.cr2, 0xdeadb000u) << fault.dump();
  }
}

TEST(InterruptStepParse, GivenRegistersOverrideTheDistinctDefaults) {
  const InterruptStep step = sim::scenario::ParseInterruptStep(
      "interrupt", {{"vector", 13}, {"error_code", "0x18"}, {"registers", {{"rcx", 7}, {"rflags", "0x2"}}}},
      "steps[0].interrupt");
  EXPECT_EQ(step.errorCode, 0x18u);
  // An empty optional, not zero, marks a step that leaves CR2 alone, since 0 is itself a possible
  // fault address.
  EXPECT_FALSE(step.cr2.has_value());
  EXPECT_EQ(step.registers.rcx, 7u);
  EXPECT_EQ(step.registers.rflags, 0x2u);
  const sim::emu::GeneralRegisters defaults = sim::scenario::DefaultInterruptedRegisters();
  EXPECT_EQ(step.registers.rax, defaults.rax);
  EXPECT_EQ(step.registers.r15, defaults.r15);
  // The defaults differ register from register, so that one restored from
  // another's slot shows.
  std::set<uint64_t> seen;
  // Reads each named register through its member pointer. The insert reports false when the value
  // is already in the set, so the failure names the second register of an equal pair.
  for (const sim::run_record::RegisterName& r : sim::run_record::InterruptedRegisterNames()) {
    EXPECT_TRUE(seen.insert(defaults.*r.member).second) << r.name;
  }
}

// Refusals only the run can make.
TEST(InterruptStepRun, AProcessorThatHasNotStartedIsRefusedSayingSo) {
  // Processors 1 and 2 exist on this board but have not started, which gives EFI_NOT_READY for
  // both step kinds. Processor 9 passes the reader's limit of 15 but is not on the board, so it is
  // refused only here, with a different status.
  const json r =
      RunScenarioJson({{"board", "f17h-4p"},
                       {"steps", json::array({json{{"load_idt", {{"processor", 2}}}},
                                              json{{"interrupt", {{"processor", 1}, {"vector", 32}}}},
                                              json{{"interrupt", {{"processor", 9}, {"vector", 32}}}}})}})
          .report;
  for (int i : {0, 1}) {
    const json& s = r["steps"][i];
    EXPECT_EQ(s["status"], "EFI_NOT_READY") << s.dump();
    EXPECT_NE(s["error"].get<std::string>().find("has not started"), std::string::npos) << s.dump();
  }
  EXPECT_EQ(r["steps"][2]["status"], "EFI_INVALID_PARAMETER");
  EXPECT_NE(r["steps"][2]["error"].get<std::string>().find("no processor 9"), std::string::npos);
  // A refused step leaves no delivery behind, and the run still goes on to its normal end.
  EXPECT_TRUE(r["interrupts"].empty());
  EXPECT_EQ(r["end"]["kind"], "returned");
}

// The driver's boot loads its IDT on every processor: without the driver
// (the probe module) no IDT is loaded.
TEST(InterruptStepRun, WithoutTheDriversIdtLoadedNoGateTakesTheInterrupt) {
  const json r = RunScenarioJson({{"board", "f17h-1p"},
                                  {"module", "probe"},
                                  {"steps", json::array({json{{"interrupt", {{"vector", 32}}}}})}})
                     .report;
  const json& s = r["steps"][0];
  EXPECT_EQ(s["status"], "EFI_NOT_FOUND");
  EXPECT_EQ(s["out"]["delivered"], false);
  EXPECT_NE(s["error"].get<std::string>().find("no present gate for vector 32"), std::string::npos)
      << s.dump();
  // Unlike a step refused for its processor, an interrupt that finds no gate is recorded, marked
  // as not delivered. The ASSERT stops the test before an empty array is indexed.
  ASSERT_EQ(r["interrupts"].size(), 1u);
  EXPECT_FALSE(r["interrupts"][0]["delivered"]);
  EXPECT_EQ(r["interrupts"][0]["step"], 0);
  EXPECT_EQ(r["end"]["kind"], "returned");
}

// An empty "load_idt" object is well formed, so the scenario loads and the refusal comes from the
// step itself.
TEST(InterruptStepRun, LoadIdtIsRefusedWhenTheModuleBuiltNoIdt) {
  const json r = RunScenarioJson({{"board", "f17h-1p"},
                                  {"module", "probe"},
                                  {"steps", json::array({json{{"load_idt", json::object()}}})}})
                     .report;
  EXPECT_EQ(r["steps"][0]["status"], "EFI_NOT_READY");
  EXPECT_NE(r["steps"][0]["error"].get<std::string>().find("not built"), std::string::npos);
}

// One call's arguments and the status it must return. An empty error means that the message is not
// checked.
struct RegisterCase {
  const char* name;
  json args;
  const char* status;
  const char* error;  // a fragment, or empty
};

TEST(RegisterInterruptHandlerRow, PassesTheNamedHandlersToTheDriverAndRefusesOthers) {
  // The order matters, because the calls share one boot and the first four build on each other.
  // Vector 40 gets a handler, refuses a second one, loses the first, and then has nothing left to
  // remove. Moving or dropping one of them changes the status of those after it. Types -1 and 256
  // lie just outside the 256 vectors. The cases on 41 are all refused, so they don't depend on
  // each other.
  const RegisterCase cases[] = {
      {"Record", {{"InterruptType", 40}, {"Handler", "record"}}, "EFI_SUCCESS", ""},
      {"SecondHandlerOnTheVector", {{"InterruptType", 40}, {"Handler", "count"}}, "EFI_ALREADY_STARTED", ""},
      {"Unregister", {{"InterruptType", 40}, {"Handler", nullptr}}, "EFI_SUCCESS", ""},
      {"UnregisterAgain", {{"InterruptType", 40}, {"Handler", nullptr}}, "EFI_INVALID_PARAMETER", ""},
      {"NegativeVector", {{"InterruptType", -1}, {"Handler", "record"}}, "EFI_UNSUPPORTED", ""},
      {"Vector256", {{"InterruptType", 256}, {"Handler", "record"}}, "EFI_UNSUPPORTED", ""},
      {"UnknownHandler",
       {{"InterruptType", 41}, {"Handler", "print"}},
       "EFI_INVALID_PARAMETER",
       "\"Handler\" is"},
      {"NoHandler", {{"InterruptType", 41}}, "EFI_INVALID_PARAMETER", "\"Handler\" is missing"},
      {"SetRegisterWithoutField",
       {{"InterruptType", 41}, {"Handler", "set_register"}, {"Value", 1}},
       "EFI_INVALID_PARAMETER",
       "needs \"Field\""},
      {"SetRegisterOfAnUnknownField",
       {{"InterruptType", 41}, {"Handler", "set_register"}, {"Field", "Eax"}, {"Value", 1}},
       "EFI_INVALID_PARAMETER",
       "needs \"Field\""},
      {"SetRegisterWithoutValue",
       {{"InterruptType", 41}, {"Handler", "set_register"}, {"Field", "Rcx"}},
       "EFI_INVALID_PARAMETER",
       "\"Value\" is missing"},
  };
  json steps = json::array();
  // Pushes one step per case in table order, so that index i below means the same case in both the
  // report and the table.
  for (const RegisterCase& c : cases)
    steps.push_back({{"call", "CpuArch.RegisterInterruptHandler"}, {"args", c.args}});
  const json r = RunScenarioJson({{"board", "f17h-1p"}, {"steps", steps}}).report;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const json& s = r["steps"][i];
    EXPECT_EQ(s["status"], cases[i].status) << cases[i].name << " " << s.dump();
    if (*cases[i].error != '\0') {
      // The report is const, and indexing a const json object with a missing key is undefined, so
      // the test must stop here if there is no "error".
      ASSERT_TRUE(s.contains("error")) << cases[i].name;
      EXPECT_NE(s["error"].get<std::string>().find(cases[i].error), std::string::npos) << s.dump();
    }
  }
}

}  // namespace
}  // namespace bootcpu_test
