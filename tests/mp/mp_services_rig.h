// A booted driver for the MP services tests: a board from inline JSON, the
// driver's entry run on the boot processor as the firmware runs it, then the
// test's own code on the boot processor in the same run; and procedures that
// record, per APIC ID, what each processor saw while it ran them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/system_table.h"
#include "sim/board/board.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"

namespace mp_services_test {

// A board of `apicIds.size()` processors of `family` (0x15 model 60h or
// 0x17), the BSP at machine index `bsp`; `extra` is merged into the JSON.
nlohmann::json BoardJson(const std::vector<uint8_t>& apicIds, int bsp = 0, uint8_t family = 0x17,
                         const nlohmann::json& extra = nlohmann::json::object());

// A board's "timing" with the scheduler's seeded hold-ups that searches over
// seeds run with (sim::ExploringTiming), to merge into BoardJson's `extra`.
nlohmann::json ExploringTimingJson();

struct Booted {
  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_MP_SERVICES_PROTOCOL* mp = nullptr;  // as located after the entry
  EFI_STATUS entryStatus = 0;
};

// How the machine runs beyond the board: the MP services tests trace every
// seam access; the stress and benchmark programs run without tracing, in
// either mode.
struct RunMode {
  bool trace = true;
  bool threaded = false;
};

class BootedMachine {
 public:
  explicit BootedMachine(const nlohmann::json& board, uint64_t seed = 1, RunMode mode = {});
  ~BootedMachine();
  sim::Machine& machine() { return *machine_; }
  sim::fw::Firmware& firmware() { return *firmware_; }
  // Boots the driver, then runs `after` on the BSP (when the entry returned).
  sim::RunResult Boot(const std::function<void(Booted&)>& after);

 private:
  sim::board::Board board_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::fw::Firmware> firmware_;
};

// The end of a run, for failure messages.
std::string Describe(const sim::RunResult& run);

// What a recording procedure saw, by the APIC ID of the processor that ran it.
struct ApRun {
  uint32_t count = 0;
  uint64_t argument = 0;
  EFI_STATUS whoAmIStatus = 0;
  UINTN whoAmI = 0;
  bool interruptsOn = false;
  uint64_t startPs = 0, endPs = 0;
  uint32_t order = 0;         // 1-based order of the runs' ends over all processors
  uint32_t endedAtStart = 0;  // runs that had ended when this one started
};
inline constexpr int kMaxApicIds = 256;
extern ApRun gApRuns[kMaxApicIds];
void ResetRuns();
// The number of recorded runs that have ended; on a simulated processor.
uint32_t RunsEnded();

// Records its run (WhoAmI through the driver's instance) in gApRuns.
EFIAPI void RecordRun(VOID* Argument);
// Records its run, staying busy for Argument virtual microseconds first.
EFIAPI void BusyThenRecord(VOID* Argument);

// The virtual time of the calling processor, in microseconds.
uint64_t NowUs();

// A notify-signal event at TPL_CALLBACK whose notification records when it
// ran and how many recorded runs had ended by then.
struct Signalled {
  uint32_t count = 0;
  uint64_t atPs = 0;
  uint32_t runsEnded = 0;
};
extern Signalled gSignalled;
EFI_EVENT NewRecordingEvent(EFI_SYSTEM_TABLE* st);
// Stalls in steps of 10 us until the event's notification ran or `limitUs`
// passed; true when it ran.
bool WaitForSignal(EFI_SYSTEM_TABLE* st, uint64_t limitUs);

}  // namespace mp_services_test
