// The legacy 8259 service on the simulated machine: the port writes, statuses
// and outputs of the protocol members after start-up (as a table), the
// start-up programming and installation of the constructor steps, the image's
// initial state, and the interrupt line read through the board's PCI I/O.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "interrupts/legacy_8259.h"
#include "lib/library_tables.h"
#include "platform/efi/protocols/pci_io.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/memory/image_reload.h"
#include "sim/scenario/runner.h"
#include "tests/sim/firmware/platform_fixture.h"

namespace {

using sim::devices::InterruptControllers;
using sim::devices::Pic8259;

constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterData = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveData = 0xA1;
constexpr uint16_t kElcrMaster = 0x4D0;
constexpr uint16_t kElcrSlave = 0x4D1;
// The end-of-interrupt command byte happens to equal the master's command port, so a master
// acknowledgement appears in the log as 0x20=0x20.
constexpr uint8_t kEoi = 0x20;
// An output the member must not have written.
constexpr uint32_t kUntouched = 0xEE;
// The 16-bit counterpart, for mask and edge/level words. Each sentinel has to fit its output's
// width, or brace initialisation would be rejected and the widened value would no longer compare
// equal.
constexpr uint32_t kUntouchedWord = 0xEEEE;

struct Write {
  uint16_t port;
  uint8_t value;
  bool operator==(const Write&) const = default;
};
// GoogleTest finds this by argument-dependent lookup when a comparison fails. The value is widened
// to unsigned because a uint8_t would be streamed as a character.
void PrintTo(const Write& w, std::ostream* os) {
  *os << std::hex << "0x" << w.port << "=0x" << unsigned{w.value};
}

// A member's status and the outputs it handed back, in parameter order.
struct Outcome {
  EFI_STATUS status;
  // Outputs of 8 and 16 bits are both widened to 32, so one type serves every member. It stays
  // empty for calls that hand nothing back.
  std::vector<uint32_t> outputs;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << std::hex << "status 0x" << o.status << " outputs {";
  for (uint32_t v : o.outputs) *os << " 0x" << v;
  *os << " }";
}

// What the two controllers and the edge/level registers hold.
struct DeviceState {
  // Read from the simulated controllers rather than from the driver's variables, so a setting that
  // was stored but not written to the ports shows up as a difference.
  uint8_t masterBase, slaveBase;
  uint8_t masterMask, slaveMask;
  uint16_t edgeLevel;
  bool operator==(const DeviceState&) const = default;
};
void PrintTo(const DeviceState& d, std::ostream* os) {
  *os << std::hex << "bases 0x" << unsigned{d.masterBase} << "/0x" << unsigned{d.slaveBase} << " masks 0x"
      << unsigned{d.masterMask} << "/0x" << unsigned{d.slaveMask} << " edge/level 0x" << d.edgeLevel;
}

// --- the members, called through the installed instance ---
using Call = std::function<Outcome()>;
// Uses the driver's global directly instead of looking it up, which also lets members be called
// before start-up. StartUpInstallsTheProtocolOnTheImageHandle checks that the image handle yields
// this same address.
EFI_LEGACY_8259_PROTOCOL* P() {
  return &mLegacy8259Protocol;
}
// The cast is deliberately unchecked: values such as 16 or 0x80000000 must reach the member so
// that its own range check is tested.
EFI_8259_IRQ Irq(uint32_t n) {
  return static_cast<EFI_8259_IRQ>(n);
}
// Like the other builders, this only packages the call; it runs later, inside AsDriver, so
// arguments are captured by value. A controller is reprogrammed only if its base differs: after
// start-up, (0x08, 0x70) writes to the master alone. Reprogramming clears that controller's mask,
// so a real caller has to restore the masks afterwards.
Call SetVectorBase(uint8_t master, uint8_t slave) {
  return [=] { return Outcome{P()->SetVectorBase(P(), master, slave), {}}; };
}
Call GetVector(uint32_t irq) {
  return [=] {
    // Starts at the sentinel and is returned whatever the status, so a refused call also proves
    // that the output was left alone.
    UINT8 vector = kUntouched;
    EFI_STATUS s = P()->GetVector(P(), Irq(irq), &vector);
    return Outcome{s, {vector}};
  };
}
Call EnableIrq(uint32_t irq, bool level) {
  return [=] { return Outcome{P()->EnableIrq(P(), Irq(irq), level ? 1 : 0), {}}; };
}
Call DisableIrq(uint32_t irq) {
  return [=] { return Outcome{P()->DisableIrq(P(), Irq(irq)), {}}; };
}
Call EndOfInterrupt(uint32_t irq) {
  return [=] { return Outcome{P()->EndOfInterrupt(P(), Irq(irq)), {}}; };
}
// All four words read back.
Call GetMask() {
  return [] {
    // The order is legacy mask, legacy edge/level, protected mask, protected edge/level; every
    // four-word expectation in the table relies on it.
    UINT16 w[4] = {kUntouchedWord, kUntouchedWord, kUntouchedWord, kUntouchedWord};
    EFI_STATUS s = P()->GetMask(P(), &w[0], &w[1], &w[2], &w[3]);
    return Outcome{s, {w[0], w[1], w[2], w[3]}};
  };
}
Call GetMaskNoOutputs() {
  // Every output is optional, so asking for nothing must still succeed.
  return [] { return Outcome{P()->GetMask(P(), nullptr, nullptr, nullptr, nullptr), {}}; };
}
// Only the protected-mode mask asked for.
Call GetProtectedMask() {
  return [] {
    UINT16 mask = kUntouchedWord;
    EFI_STATUS s = P()->GetMask(P(), nullptr, nullptr, &mask, nullptr);
    return Outcome{s, {mask}};
  };
}
// A word given or not (null).
struct Word {
  // Keeps an absent word distinct from a given zero, which is a valid mask with every line
  // enabled.
  bool given = false;
  UINT16 value = 0;
};
constexpr Word kNone{};
constexpr Word W(UINT16 v) {
  return {true, v};
}
// The pointer refers into the argument, so the Word must outlive the call. The builders below
// satisfy this because their closures hold the copies.
const UINT16* Ptr(const Word& w) {
  return w.given ? &w.value : nullptr;
}
// Words may be given for either mode, but the four port writes always carry the current mode's
// settings. In protected mode after start-up, giving only legacy mask 0x1234 stores it and still
// writes 0xFFFF and 0x0000.
Call SetMask(Word legacyMask, Word legacyEdgeLevel, Word protectedMask, Word protectedEdgeLevel) {
  return [=] {
    return Outcome{
        P()->SetMask(P(), Ptr(legacyMask), Ptr(legacyEdgeLevel), Ptr(protectedMask), Ptr(protectedEdgeLevel)),
        {}};
  };
}
// The mode is a raw number so that values outside the two modes can be tried; those are refused
// without storing the words. For a valid mode, given words replace that mode's stored ones before
// the writes, and omitted words leave the stored ones in use.
Call SetMode(uint32_t mode, Word mask = kNone, Word edgeLevel = kNone) {
  return [=] {
    return Outcome{P()->SetMode(P(), static_cast<EFI_8259_MODE>(mode), Ptr(mask), Ptr(edgeLevel)), {}};
  };
}

// The four writes of the current settings: mask low and high, edge/level
// low and high.
std::vector<Write> Settings(uint16_t mask, uint16_t edgeLevel) {
  // For example, mask 0xFDFF with edge/level 0x0200 becomes 0x21=0xFF, 0xA1=0xFD, 0x4D0=0x00,
  // 0x4D1=0x02. The tests compare order as well as values.
  return {{kMasterData, static_cast<uint8_t>(mask)},
          {kSlaveData, static_cast<uint8_t>(mask >> 8)},
          {kElcrMaster, static_cast<uint8_t>(edgeLevel)},
          {kElcrSlave, static_cast<uint8_t>(edgeLevel >> 8)}};
}
std::vector<Write> Initialization(uint16_t command, uint16_t data, uint8_t base, uint8_t icw3) {
  return {{command, 0x11}, {data, base}, {data, icw3}, {data, 0x01}};
}
std::vector<Write> Join(std::initializer_list<std::vector<Write>> parts) {
  std::vector<Write> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A constexpr object can hold a vector only while it is empty, so results with outputs are built
// by Ok() at run time instead.
constexpr Outcome kOk{EFI_SUCCESS, {}};
constexpr Outcome kRefused{EFI_INVALID_PARAMETER, {}};
Outcome Ok(std::vector<uint32_t> outputs) {
  return {EFI_SUCCESS, std::move(outputs)};
}
// The state start-up leaves: bases 0x58/0x70, both modes all masked, edge.
constexpr DeviceState kAfterStartup{0x58, 0x70, 0xFF, 0xFF, 0x0000};
// In GetMask's output order: legacy mask and edge/level, then protected mask and edge/level.
const std::vector<uint32_t> kStartupWords = {0xFFFF, 0x0000, 0xFFFF, 0x0000};

// SetUp boots a fresh machine for each test. Driver code must then run through AsDriver, which
// supplies the processor context and library tables, while the inspection helpers read the
// resulting machine and protocol database from outside.
class Legacy8259Test : public sim::fw::testing::PlatformFixture {
 protected:
  void SetUp() override {
    // The driver keeps its bases, masks and mode in globals that outlive a test. Without this
    // reset, ImageStateIsProtectedModeAllMaskedWithNoBases would depend on which tests ran before
    // it.
    sim::RestoreDriverData();
    sim::fw::FirmwareConfig config;
    config.protocols.pciIo = {{0, 0x14, 0, 14}, {0, 0x12, 3, 0xFF}};
    Boot(config);
  }

  // Runs `body` on the BSP as the driver: an image handle as the firmware
  // gives a loaded image, and the library tables recorded.
  void AsDriver(const std::function<void()>& body) {
    OnBsp([&] {
      if (image_ == nullptr)
        image_ = database().InstallOnNewHandle(sim::scenario::kLoadedImageProtocolGuid, nullptr);
      // Has to precede the body, because StartUp's body reads the image handle back out of
      // mLibraryTables.
      RecordLibraryTables(image_, firmware().system_table());
      body();
    });
  }
  // Start-up as the constructor chain does it.
  void StartUp() {
    AsDriver([] { Legacy8259Constructor(mLibraryTables.ImageHandle); });
  }

  const InterruptControllers& pics() { return machine().devices().pics; }
  // The log accumulates for the whole test. Note its size before an action and pass that here to
  // get only the later writes; 0 returns everything since boot.
  std::vector<Write> WritesFrom(size_t first) {
    std::vector<Write> out;
    const auto& log = pics().writes();
    for (size_t i = first; i < log.size(); ++i) out.push_back({log[i].port, log[i].value});
    return out;
  }
  DeviceState Device() {
    return {pics().master().vector_base(), pics().slave().vector_base(), pics().master().mask(),
            pics().slave().mask(), pics().edge_level()};
  }
  sim::fw::ProtocolDatabase& database() { return firmware().Get<sim::fw::ProtocolDatabase>(); }
  std::vector<EFI_HANDLE> PciHandles() {
    std::vector<EFI_HANDLE> handles;
    for (const auto& p : protocols().installed()) {
      // The GUIDs are compared as raw bytes. Handles come back in the order of the fixture's
      // installed list.
      if (std::memcmp(&p.guid, &EFI_PCI_IO_PROTOCOL_GUID, sizeof(EFI_GUID)) == 0) handles.push_back(p.handle);
    }
    return handles;
  }

  EFI_HANDLE image_ = nullptr;
};

struct PortCase {
  const char* name;
  // The calls run in order on one machine, so each sees the state left by those before it, and
  // outcomes needs one entry per call.
  std::vector<Call> calls;
  std::vector<Outcome> outcomes;
  std::vector<Write> writes;  // after start-up's
  // The controllers' state after the last call, not after each one.
  DeviceState device;
};
// Prints the case name in place of GoogleTest's default dump of the object's bytes.
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.name;
}

class Legacy8259Members : public Legacy8259Test, public ::testing::WithParamInterface<PortCase> {};

TEST_P(Legacy8259Members, WritePortsAndAnswerAsTheControllersRequire) {
  const PortCase& c = GetParam();
  StartUp();
  // Taken after start-up so that its twelve writes, four per controller and four for the settings,
  // are left out of the comparison.
  const size_t first = pics().writes().size();
  std::vector<Outcome> outcomes;
  AsDriver([&] {
    for (const Call& call : c.calls) outcomes.push_back(call());
  });
  // These are non-fatal checks, so one failing case reports outcomes, writes and final state
  // together.
  EXPECT_EQ(outcomes, c.outcomes);
  EXPECT_EQ(WritesFrom(first), c.writes);
  EXPECT_EQ(Device(), c.device);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Legacy8259Members,
    ::testing::Values(
        PortCase{"GetVectorAtBothBases",
                 {GetVector(0), GetVector(3), GetVector(7), GetVector(8), GetVector(15), GetVector(16)},
                 {Ok({0x58}), Ok({0x5B}), Ok({0x5F}), Ok({0x70}), Ok({0x77}),
                  Outcome{EFI_INVALID_PARAMETER, {kUntouched}}},
                 {},
                 kAfterStartup},
        PortCase{"EnableLevelThenDisableKeepsTheTriggerMode",
                 {EnableIrq(9, true), DisableIrq(9), GetMask()},
                 {kOk, kOk, Ok({0xFFFF, 0x0000, 0xFFFF, 0x0200})},
                 Join({{{kMasterData, 0xFF}, {kSlaveData, 0xFD}, {kElcrMaster, 0x00}, {kElcrSlave, 0x02}},
                       {{kMasterData, 0xFF}, {kSlaveData, 0xFF}, {kElcrMaster, 0x00}, {kElcrSlave, 0x02}}}),
                 {0x58, 0x70, 0xFF, 0xFF, 0x0200}},
        PortCase{"EnableEdgeAfterLevelClearsTheTriggerBit",
                 {EnableIrq(1, true), EnableIrq(1, false), GetMask()},
                 {kOk, kOk, Ok({0xFFFF, 0x0000, 0xFFFD, 0x0000})},
                 Join({Settings(0xFFFD, 0x0002), Settings(0xFFFD, 0x0000)}),
                 {0x58, 0x70, 0xFD, 0xFF, 0x0000}},
        PortCase{"SetModeWithoutWordsWritesThatModesOwn",
                 {EnableIrq(9, true), SetMode(0), SetMode(1), GetMask()},
                 {kOk, kOk, kOk, Ok({0xFFFF, 0x0000, 0xFDFF, 0x0200})},
                 Join({Settings(0xFDFF, 0x0200), Settings(0xFFFF, 0x0000), Settings(0xFDFF, 0x0200)}),
                 {0x58, 0x70, 0xFF, 0xFD, 0x0200}},
        PortCase{"SetModeStoresTheWordsGivenAsThatModes",
                 {SetMode(0, W(0xFFFB), W(0x0800)), SetMask(kNone, kNone, W(0x0000), kNone),
                  EnableIrq(3, false), GetMask()},
                 {kOk, kOk, kOk, Ok({0xFFF3, 0x0800, 0x0000, 0x0000})},
                 Join({Settings(0xFFFB, 0x0800), Settings(0xFFFB, 0x0800), Settings(0xFFF3, 0x0800)}),
                 {0x58, 0x70, 0xF3, 0xFF, 0x0800}},
        PortCase{"SetModeOutsideBothModesChangesNothing",
                 {SetMask(W(0x1234), kNone, kNone, kNone), SetMode(2, W(0xAAAA), W(0x5555)),
                  SetMode(0xFFFFFFFF), DisableIrq(0), GetMask()},
                 {kOk, kRefused, kRefused, kOk, Ok({0x1234, 0x0000, 0xFFFF, 0x0000})},
                 Join({Settings(0xFFFF, 0x0000), Settings(0xFFFF, 0x0000)}),
                 kAfterStartup},
        PortCase{"SetMaskStoresEachWordAndWritesTheCurrentMode",
                 {SetMask(W(0xFFF0), W(0x000C), W(0xFEFF), W(0x0100)), GetMask()},
                 {kOk, Ok({0xFFF0, 0x000C, 0xFEFF, 0x0100})},
                 Settings(0xFEFF, 0x0100),
                 {0x58, 0x70, 0xFF, 0xFE, 0x0100}},
        PortCase{
            "SetVectorBaseReprogramsOnlyAChangedController",
            {SetVectorBase(0x58, 0x70), SetVectorBase(0x08, 0x70), GetVector(0), GetVector(9), GetMask()},
            {kOk, kOk, Ok({0x08}), Ok({0x71}), Ok(kStartupWords)},
            Initialization(kMasterCommand, kMasterData, 0x08, 0x04),
            // The initialisation sequence leaves the master unmasked
            // until the caller restores the masks.
            {0x08, 0x70, 0x00, 0xFF, 0x0000}},
        PortCase{"SetVectorBaseOfTheSlaveOnly",
                 {SetVectorBase(0x58, 0x78), GetVector(15)},
                 {kOk, Ok({0x7F})},
                 Initialization(kSlaveCommand, kSlaveData, 0x78, 0x02),
                 {0x58, 0x78, 0xFF, 0x00, 0x0000}},
        PortCase{"EndOfInterruptReachesTheSlaveFirstForItsLines",
                 {EndOfInterrupt(10), EndOfInterrupt(3), EndOfInterrupt(8), EndOfInterrupt(7)},
                 {kOk, kOk, kOk, kOk},
                 {{kSlaveCommand, kEoi},
                  {kMasterCommand, kEoi},
                  {kMasterCommand, kEoi},
                  {kSlaveCommand, kEoi},
                  {kMasterCommand, kEoi},
                  {kMasterCommand, kEoi}},
                 kAfterStartup},
        PortCase{"GetMaskFillsOnlyTheOutputsGiven",
                 {GetMaskNoOutputs(), EnableIrq(4, false), GetProtectedMask()},
                 {kOk, kOk, Ok({0xFFEF})},
                 Settings(0xFFEF, 0x0000),
                 {0x58, 0x70, 0xEF, 0xFF, 0x0000}},
        PortCase{
            "IrqOutsideTheSixteenLinesIsRefusedByEveryMember",
            {GetVector(16), EnableIrq(16, true), DisableIrq(16), EndOfInterrupt(16), GetVector(0x80000000),
             EnableIrq(0xFFFFFFFF, false), DisableIrq(0x80000000), EndOfInterrupt(0xFFFFFFFF), GetMask()},
            {Outcome{EFI_INVALID_PARAMETER, {kUntouched}}, kRefused, kRefused, kRefused,
             Outcome{EFI_INVALID_PARAMETER, {kUntouched}}, kRefused, kRefused, kRefused, Ok(kStartupWords)},
            {},
            kAfterStartup}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST_F(Legacy8259Test, ImageStateIsProtectedModeAllMaskedWithNoBases) {
  std::vector<Outcome> outcomes;
  AsDriver([&] {
    for (const Call& call : {GetMask(), GetVector(3), GetVector(12)}) outcomes.push_back(call());
  });
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Ok(kStartupWords), Ok({3}), Ok({4})}));
  EXPECT_EQ(mLegacy8259Mode, Efi8259ProtectedMode);
  EXPECT_TRUE(pics().writes().empty());
}

TEST_F(Legacy8259Test, StartUpProgramsBothControllersThenMasksEveryLine) {
  StartUp();
  // Reading from index 0 also proves that nothing was written to the controllers before the
  // constructor ran.
  EXPECT_EQ(WritesFrom(0),
            Join({Initialization(kMasterCommand, kMasterData, 0x58, 0x04),
                  Initialization(kSlaveCommand, kSlaveData, 0x70, 0x02), Settings(0xFFFF, 0x0000)}));
  EXPECT_EQ(Device(), kAfterStartup);
  for (const Pic8259* pic : {&pics().master(), &pics().slave()}) {
    EXPECT_EQ(pic->init_step(), Pic8259::InitStep::kOperational);
    // Exactly one completed sequence each, so a repeated or abandoned initialisation would be
    // noticed even if the final state looked right.
    EXPECT_EQ(pic->completed_initializations(), 1u);
    EXPECT_EQ(pic->icw4(), 0x01) << "8086 mode, normal end of interrupt";
  }
  EXPECT_EQ(pics().master().icw3(), 0x04) << "slave on line 2";
  EXPECT_EQ(pics().slave().icw3(), 0x02) << "cascade identity 2";
  // The driver's own record must agree with the hardware, since GetVector answers were shown to
  // follow these bases.
  EXPECT_EQ(mMasterBase, 0x58);
  EXPECT_EQ(mSlaveBase, 0x70);
  EXPECT_EQ(mLegacy8259Mode, Efi8259ProtectedMode);
}

TEST_F(Legacy8259Test, StartUpInstallsTheProtocolOnTheImageHandle) {
  StartUp();
  size_t found = 0;
  for (const auto& i : database().installations()) {
    if (i.protocol != EFI_LEGACY_8259_PROTOCOL_GUID) continue;
    ++found;
    // The installation record identifies handles by index, so the image handle is converted before
    // comparing.
    EXPECT_EQ(i.handle, database().HandleIndex(image_));
    EXPECT_EQ(i.by, sim::fw::ProtocolDatabase::Installer::kDriver);
    EXPECT_STREQ(i.service, "InstallMultipleProtocolInterfaces");
  }
  // Catches both a missing and a duplicate installation; with no match at all, the checks inside
  // the loop would never run.
  EXPECT_EQ(found, 1u);
  void* interface = nullptr;
  AsDriver([&] {
    EXPECT_EQ(bs()->HandleProtocol(image_, &EFI_LEGACY_8259_PROTOCOL_GUID, &interface), EFI_SUCCESS);
  });
  ASSERT_EQ(interface, &mLegacy8259Protocol);
  const EFI_LEGACY_8259_PROTOCOL& p = mLegacy8259Protocol;
  // Comparing each slot with its function catches two members swapped in the table, which could go
  // unnoticed where their signatures match.
  EXPECT_TRUE(p.SetVectorBase == Legacy8259SetVectorBase && p.GetMask == Legacy8259GetMask &&
              p.SetMask == Legacy8259SetMask && p.SetMode == Legacy8259SetMode &&
              p.GetVector == Legacy8259GetVector && p.EnableIrq == Legacy8259EnableIrq &&
              p.DisableIrq == Legacy8259DisableIrq && p.GetInterruptLine == Legacy8259GetInterruptLine &&
              p.EndOfInterrupt == Legacy8259EndOfInterrupt)
      << "members in the published order";
}

TEST_F(Legacy8259Test, InterruptLineIsTheBoardsValueUnchanged) {
  StartUp();
  const std::vector<EFI_HANDLE> handles = PciHandles();
  // Fatal, because the two expected lines below are matched to the handles by position.
  ASSERT_EQ(handles.size(), 2u);
  const size_t first = pics().writes().size();
  std::vector<Outcome> outcomes;
  AsDriver([&] {
    for (EFI_HANDLE h : handles) {
      UINT8 line = kUntouched;
      EFI_STATUS s = P()->GetInterruptLine(P(), h, &line);
      outcomes.push_back({s, {line}});
    }
  });
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Ok({14}), Ok({0xFF})})) << "an IRQ number, not a vector";
  EXPECT_EQ(WritesFrom(first), std::vector<Write>{});
  const auto& lookups = database().lookups();
  // Stops the test before the subtraction below could wrap around on an unsigned size.
  ASSERT_GE(lookups.size(), 2u);
  // The last two lookups belong to the two calls above, one per handle, and show that the line was
  // obtained through the PCI I/O protocol.
  for (size_t i = lookups.size() - 2; i < lookups.size(); ++i) {
    EXPECT_STREQ(lookups[i].service, "HandleProtocol");
    EXPECT_EQ(lookups[i].protocol, EFI_PCI_IO_PROTOCOL_GUID);
  }
}

TEST_F(Legacy8259Test, InterruptLineOfAHandleWithoutPciIoIsRefused) {
  StartUp();
  std::vector<Outcome> outcomes;
  AsDriver([&] {
    // Covers a real handle that lacks PCI I/O and a null handle. Both must be refused with the
    // output still at its sentinel.
    for (EFI_HANDLE h : {image_, EFI_HANDLE{nullptr}}) {
      UINT8 line = kUntouched;
      EFI_STATUS s = P()->GetInterruptLine(P(), h, &line);
      outcomes.push_back({s, {line}});
    }
  });
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome{EFI_INVALID_PARAMETER, {kUntouched}},
                                            Outcome{EFI_INVALID_PARAMETER, {kUntouched}}}));
}

}  // namespace
