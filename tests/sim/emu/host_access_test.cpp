// What emulated code reaches outside its memory goes to the host: port
// input and output, CPUID, MSR reads and writes (an MSR the host refuses
// faults with #GP(0) at the instruction), EFER kept in step with the
// emulator's own, and accesses to a memory-mapped window.
#include <gtest/gtest.h>

#include "platform/msr.h"
#include "sim/emu/x86.h"
#include "tests/sim/emu/engine_fixture.h"

namespace emu_test {
namespace {

using sim::emu::GeneralRegisters;
using sim::emu::StopKind;

constexpr uint16_t kPostPort = 0x80;
constexpr uint16_t kCmosData = 0x71;
constexpr uint16_t kPciData = 0xCFC;
constexpr uint32_t kApicBaseMsr = 0x1B;
constexpr uint32_t kSyscfgMsr = 0xC0010010;
constexpr uint32_t kNbCfgMsr = 0xC001001F;
constexpr uint32_t kUnimplementedMsr = 0xC0011234;
// CPUID leaf whose answer depends on the subleaf, so the CpuidLeafAndSubleaf row proves that both
// EAX and ECX reach the host.
constexpr uint32_t kExtendedTopologyLeaf = 0x8000001E;
constexpr uint64_t kApicIcrLow = EMU_TEST_MMIO_BASE + 0x300;
constexpr uint64_t kApicId = EMU_TEST_MMIO_BASE + 0x20;
constexpr uint64_t kRbx = 0xB0B0B0B0B0B0B0B0;  // what no access but CPUID changes
// LME is bit 8 and LMA bit 10, which makes 0x500.
constexpr uint64_t kEferLongMode = msr::Efer().set_lme(true).set_lma(true).value();
// LME and NXE make 0x900. LMA is left out of the written value, so finding it set afterwards shows
// that the engine supplied it.
constexpr uint64_t kEferWithNx = msr::Efer().set_lme(true).set_nxe(true).value();

// One routine run: the registers it starts with, the host log it must leave and the registers it
// must end with. RBX has no input field because the test loads kRbx for every row.
struct HostAccessCase {
  const char* name;
  const uint8_t* routine;
  uint64_t rax, rcx, rdx, rdi;  // in
  std::vector<std::string> log;
  uint64_t outRax, outRbx, outRcx, outRdx;
  uint64_t length;  // of the instruction before the routine's HLT; 0: it faults with #GP(0)
};
void PrintTo(const HostAccessCase& c, std::ostream* os) {
  *os << c.name;
}

// The inputs carry stray bits so that width mistakes show. Out8 may send only AL, so 0x1234565A
// logs 0x5a; In8 may replace only AL, so 0xFFFF becomes 0xFFA5; In32 must clear the upper half of
// an all-ones RAX. Rows refused by the host expect the registers back exactly as they went in.
const HostAccessCase kAccesses[] = {
    {"Out8", TestOut8, 0x1234565A, 0, kPostPort, 0, {"out 0x80/1 = 0x5a"}, 0x1234565A, kRbx, 0, kPostPort, 1},
    {"Out32",
     TestOut32,
     0xCAFEF00D,
     0,
     kPciData,
     0,
     {"out 0xcfc/4 = 0xcafef00d"},
     0xCAFEF00D,
     kRbx,
     0,
     kPciData,
     1},
    {"In8", TestIn8, 0xFFFF, 0, kCmosData, 0, {"in 0x71/1"}, 0xFFA5, kRbx, 0, kCmosData, 1},
    {"In32ZeroExtends",
     TestIn32,
     ~uint64_t{0},
     0,
     kPciData,
     0,
     {"in 0xcfc/4"},
     0x12345678,
     kRbx,
     0,
     kPciData,
     1},
    {"CpuidLeafAndSubleaf",
     TestCpuid,
     kExtendedTopologyLeaf,
     1,
     0,
     0,
     {"cpuid 0x8000001e/0x1"},
     0x11,
     0x22,
     0x33,
     0x44,
     2},
    {"RdmsrImplemented",
     TestRdmsr,
     ~uint64_t{0},
     kNbCfgMsr,
     ~uint64_t{0},
     0,
     {"rdmsr 0xc001001f"},
     0x8,
     kRbx,
     kNbCfgMsr,
     0x400000,
     2},
    {"WrmsrImplemented",
     TestWrmsr,
     0x80000,
     kSyscfgMsr,
     0x1,
     0,
     {"wrmsr 0xc0010010 = 0x100080000"},
     0x80000,
     kRbx,
     kSyscfgMsr,
     0x1,
     2},
    {"RdmsrUnimplemented",
     TestRdmsr,
     0,
     kUnimplementedMsr,
     0,
     0,
     {"rdmsr 0xc0011234 refused"},
     0,
     kRbx,
     kUnimplementedMsr,
     0,
     0},
    {"WrmsrUnimplemented",
     TestWrmsr,
     0x5,
     kUnimplementedMsr,
     0,
     0,
     {"wrmsr 0xc0011234 = 0x5 refused"},
     0x5,
     kRbx,
     kUnimplementedMsr,
     0,
     0},
    // EFER reads are served by the engine, which has LMA as the processor sets it.
    {"RdmsrEfer", TestRdmsr, 0, EMU_TEST_MSR_EFER, 0, 0, {}, kEferLongMode, kRbx, EMU_TEST_MSR_EFER, 0, 2},
    {"MmioStore",
     TestStore32,
     0xC4500,
     0,
     0,
     kApicIcrLow,
     {"mmio write 0xfee00300/4 = 0xc4500"},
     0xC4500,
     kRbx,
     0,
     0,
     2},
    {"MmioLoad", TestLoad32, 0, 0, 0, kApicId, {"mmio read 0xfee00020/4"}, 0x03000000, kRbx, 0, 0, 2},
};

class HostAccessTest : public EngineTest, public ::testing::WithParamInterface<HostAccessCase> {
 protected:
  // An MSR counts as implemented by having an entry here, even a zero one; kUnimplementedMsr gets
  // none, which is what makes the host refuse it.
  HostAccessTest() {
    host_.ports[kCmosData] = 0xA5;
    host_.ports[kPciData] = 0x12345678;
    host_.cpuid[kExtendedTopologyLeaf] = {0x11, 0x22, 0x33, 0x44};
    host_.msrs[kApicBaseMsr] = 0xFEE00900;
    // Bits on both sides of the 32-bit split: RDMSR must give EAX 0x8 and EDX 0x400000.
    host_.msrs[kNbCfgMsr] = 0x0040000000000008;
    host_.msrs[kSyscfgMsr] = 0;
    // Differs from the engine's own EFER, so a read answered by the host would show up as a wrong
    // RAX as well as a log entry.
    host_.msrs[EMU_TEST_MSR_EFER] = 0;
    host_.mmio[kApicId] = 0x03000000;
  }
};

TEST_P(HostAccessTest, ReachesTheHost) {
  const HostAccessCase& c = GetParam();
  GeneralRegisters in{};
  in.rax = c.rax;
  in.rbx = kRbx;
  in.rcx = c.rcx;
  in.rdx = c.rdx;
  in.rdi = c.rdi;
  const sim::emu::Stop stop = RunRoutine(c.routine, in);

  // Checked before the outcome is split, since a refused access is logged too.
  EXPECT_EQ(host_.log, c.log);
  if (c.length == 0) {
    ASSERT_EQ(stop.kind, StopKind::kException) << stop.detail;
    EXPECT_EQ(stop.vector, sim::emu::x86::kGeneralProtection);
    // Comparing with an engaged optional tells an error code of zero from no error code at all.
    EXPECT_EQ(stop.errorCode, std::optional<uint32_t>{0});
    EXPECT_EQ(stop.rip, AddressOf(c.routine));
  } else {
    ASSERT_EQ(stop.kind, StopKind::kHalted) << stop.detail;
    // The extra byte is the HLT, which RIP has passed: Out8 stops at routine + 2, RDMSR at routine
    // + 3.
    EXPECT_EQ(stop.rip, AddressOf(c.routine) + c.length + 1);
    // The instruction under test and the HLT.
    EXPECT_EQ(stop.instructions, 2u);
  }
  // Runs for faulting rows as well, where the registers must be untouched.
  const GeneralRegisters out = engine_->general();
  EXPECT_EQ(out.rax, c.outRax);
  EXPECT_EQ(out.rbx, c.outRbx);
  EXPECT_EQ(out.rcx, c.outRcx);
  EXPECT_EQ(out.rdx, c.outRdx);
}

INSTANTIATE_TEST_SUITE_P(Routines, HostAccessTest, ::testing::ValuesIn(kAccesses),
                         [](const ::testing::TestParamInfo<HostAccessCase>& info) {
                           return info.param.name;
                         });

// Uses the parameterized fixture for its host tables only; as a plain TEST_F it must not call
// GetParam().
TEST_F(HostAccessTest, EferWriteReachesTheHostAndKeepsBitsTheEmulatorDropsInStep) {
  host_.msrs[EMU_TEST_MSR_EFER] = 0;
  GeneralRegisters in{};
  // RDX stays zero, so WRMSR's EDX:EAX is just 0x900.
  in.rax = kEferWithNx;
  in.rcx = EMU_TEST_MSR_EFER;
  ASSERT_EQ(RunRoutine(TestWrmsr, in).kind, StopKind::kHalted);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"wrmsr 0xc0000080 = 0x900"}));
  EXPECT_EQ(host_.msrs[EMU_TEST_MSR_EFER], kEferWithNx);
  // Still in long mode, NXE kept, and a read gives both back.
  EXPECT_EQ(engine_->system().efer, kEferWithNx | kEferLongMode);
  // Moves only RIP and keeps the rest of the processor state, including RCX, which still selects
  // EFER. Going through Start would enter LongModeState() again and lose the EFER just written.
  engine_->set_general([&] {
    GeneralRegisters r = engine_->general();
    r.rip = AddressOf(TestRdmsr);
    return r;
  }());
  ASSERT_EQ(engine_->Run(kBudget).kind, StopKind::kHalted);
  // 0x900 | 0x500 is 0xD00, which fits in EAX, so RAX alone holds the whole value.
  EXPECT_EQ(engine_->general().rax, kEferWithNx | kEferLongMode);
}

}  // namespace
}  // namespace emu_test
