// The booted-driver rig of the MP services tests and its recording
// procedures.
#include "tests/mp/mp_services_rig.h"

#include "core/driver_entry.h"
#include "mp/mp_services.h"
#include "platform/cpu.h"
#include "platform/efi/event.h"
#include "platform/local_apic.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/memory/image_reload.h"
#include "sim/scenario/driver_interrupts.h"
#include "sim/scenario/fatal_stop_watch.h"
#include "sim/scenario/runner.h"

namespace mp_services_test {

// Boots the driver on a simulated machine and runs the test's own code on the boot processor in
// the same run. Boot clears the records, calls the driver's entry, locates the MP protocol and
// then calls the test. Recording procedures fill the gApRuns entry of the processor they run on,
// while gRunsEnded is shared by all of them and so is raised with a locked increment. The event's
// notification copies that total, which shows how many runs had ended when the signal arrived.
constinit ApRun gApRuns[kMaxApicIds] = {};
constinit Signalled gSignalled = {};
namespace {
constinit volatile uint32_t gRunsEnded = 0;
constexpr uint64_t kPsPerUs = 1'000'000;
}  // namespace

nlohmann::json BoardJson(const std::vector<uint8_t>& apicIds, int bsp, uint8_t family,
                         const nlohmann::json& extra) {
  nlohmann::json processors = nlohmann::json::array();
  for (size_t i = 0; i < apicIds.size(); ++i) {
    nlohmann::json p = {{"apic_id", apicIds[i]}};
    // `bsp` is a position in the list, not an APIC ID: with {5, 1, 3, 7} and 0, the BSP is the
    // processor with APIC ID 5.
    if (static_cast<int>(i) == bsp) p["bsp"] = true;
    processors.push_back(p);
  }
  nlohmann::json board = {
      {"name", "mp-services-test"},
      {"description", "MP services test board"},
      {"cpu", family == 0x15 ? nlohmann::json{{"family", "0x15"}, {"model", "0x6B"}, {"package_type", 0}}
                             : nlohmann::json{{"family", "0x17"}, {"model", "0x01"}}},
      {"processors", processors}};
  // A merge patch joins objects key by key but replaces arrays whole, so a "processors" list in
  // `extra` takes the place of the one built here.
  board.merge_patch(extra);
  return board;
}

nlohmann::json ExploringTimingJson() {
  return {{"timing",
           {{"hold_up_one_in", sim::kExploringHoldUpOneIn}, {"hold_up_max_ps", sim::kExploringHoldUpMaxPs}}}};
}

BootedMachine::BootedMachine(const nlohmann::json& board, uint64_t seed, RunMode mode)
    : board_(sim::board::LoadBoard(board)) {
  // Seed and mode go into a copy, so board_ stays as it was loaded.
  sim::MachineConfig config = board_.machine;
  config.seed = seed;
  config.trace = mode.trace;
  config.threaded = mode.threaded;
  sim::RestoreDriverData();
  machine_ = std::make_unique<sim::Machine>(config);
  sim::scenario::WatchForFatalStop(*machine_);
  sim::scenario::RegisterDriverInterruptHandlers(*machine_);
  sim::board::ApplyBoard(board_, *machine_);
  firmware_ = std::make_unique<sim::fw::Firmware>(*machine_, board_.firmware);
}

// Members are destroyed in reverse order of declaration, so the firmware goes before the machine
// it was built on.
BootedMachine::~BootedMachine() = default;

sim::RunResult BootedMachine::Boot(const std::function<void(Booted&)>& after) {
  ResetRuns();
  machine_->bsp().system.interruptFlag = true;
  return machine_->Run([&] {
    Booted b;
    b.st = firmware_->system_table();
    EFI_HANDLE image = firmware_->Get<sim::fw::ProtocolDatabase>().InstallOnNewHandle(
        sim::scenario::kLoadedImageProtocolGuid, nullptr);
    firmware_->set_image_handle(image);
    // A failing status does not keep `after` from running; the test has to check entryStatus
    // itself.
    b.entryStatus = DriverEntry(image, b.st);
    // The lookup's status is not kept, so tests check b.mp against null instead.
    VOID* mp = nullptr;
    b.st->BootServices->LocateProtocol(&EFI_MP_SERVICES_PROTOCOL_GUID, nullptr, &mp);
    b.mp = static_cast<EFI_MP_SERVICES_PROTOCOL*>(mp);
    if (after) after(b);
  });
}

std::string Describe(const sim::RunResult& run) {
  return (run.fault ? run.fault->detail : std::string()) + run.waits;
}

void ResetRuns() {
  for (ApRun& r : gApRuns) r = {};
  gSignalled = {};
  gRunsEnded = 0;
}

uint32_t RunsEnded() {
  return cpu::SharedLoad32(&gRunsEnded);
}

uint64_t NowUs() {
  return sim::Machine::Current().CurrentProcessor().clock.ps() / kPsPerUs;
}

namespace {

// The caller samples startPs and endedAtStart, as they must date from before any busy time. A
// second run on the same processor overwrites the fields but adds to count.
void Record(uint64_t argument, uint64_t startPs, uint32_t endedAtStart) {
  ApRun& r = gApRuns[chipset::apic::ApicId::Read().id()];
  r.endedAtStart = endedAtStart;
  r.argument = argument;
  r.whoAmIStatus = mMpServices.Protocol.WhoAmI(&mMpServices.Protocol, &r.whoAmI);
  r.interruptsOn = cpu::GetInterruptState() != 0;
  r.startPs = startPs;
  r.endPs = sim::Machine::Current().CurrentProcessor().clock.ps();
  ++r.count;
  // Raised only after the run's results are stored, so a run counts as ended once they are in
  // place.
  cpu::LockedIncrement32(&gRunsEnded);
  r.order = cpu::SharedLoad32(&gRunsEnded);
}

}  // namespace

EFIAPI void RecordRun(VOID* Argument) {
  Record(reinterpret_cast<uint64_t>(Argument), sim::Machine::Current().CurrentProcessor().clock.ps(),
         RunsEnded());
}

EFIAPI void BusyThenRecord(VOID* Argument) {
  // Both are taken before the delay, so overlap shows: two runs side by side both see 0 ended, two
  // in sequence see 0 and 1.
  const uint64_t start = sim::Machine::Current().CurrentProcessor().clock.ps();
  const uint32_t endedAtStart = RunsEnded();
  sim::Machine::Current().Delay(reinterpret_cast<uint64_t>(Argument));
  Record(reinterpret_cast<uint64_t>(Argument), start, endedAtStart);
}

namespace {

EFIAPI void NoteSignal(EFI_EVENT, VOID*) {
  gSignalled.atPs = sim::Machine::Current().CurrentProcessor().clock.ps();
  gSignalled.runsEnded = RunsEnded();
  ++gSignalled.count;
}

}  // namespace

// The notification runs at TPL_CALLBACK, so it stays pending while the boot processor is at that
// level or above.
EFI_EVENT NewRecordingEvent(EFI_SYSTEM_TABLE* st) {
  EFI_EVENT event = nullptr;
  st->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &NoteSignal, nullptr, &event);
  return event;
}

bool WaitForSignal(EFI_SYSTEM_TABLE* st, uint64_t limitUs) {
  // An event already signalled costs no stall, and a limit is rounded up to whole steps: 25 us
  // allows three stalls, 30 us.
  for (uint64_t waited = 0; gSignalled.count == 0 && waited < limitUs; waited += 10)
    st->BootServices->Stall(10);
  return gSignalled.count != 0;
}

}  // namespace mp_services_test
