// The fatal-stop watch: an observer of the POST-port log that follows the
// driver's display and asks the machine to end the run after its cycles.
#include "sim/scenario/fatal_stop_watch.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "lib/diagnostics.h"
#include "platform/chipset.h"
#include "sim/devices/board_devices.h"
#include "sim/devices/post_ports.h"

namespace sim::scenario {

namespace {

constexpr unsigned kStepsPerCycle = 6;
constexpr unsigned kMarkerWidth = 2;
constexpr size_t kDetailBytes = 96;

class FatalStopWatch final : public devices::PostPorts::Observer {
 public:
  explicit FatalStopWatch(Machine& machine) : machine_(machine) {}

  void OnWrite(const devices::PostPorts::Write& write) override {
    if (write.port == chipset::port::kPostCodeSecondary && write.width == kMarkerWidth &&
        write.value == kFatalStopMarker) {
      armed_ = true;
      code_.reset();
      steps_ = 0;
      return;
    }
    if (!armed_ || write.port != chipset::port::kPostCode) return;
    if (!code_) {
      code_ = write.value;
      return;
    }
    // The run ends at the first step after the cycles, so that every shown
    // step's hold time is in the log.
    const uint32_t cycles = machine_.config().fatalStopDisplayCycles;
    if (++steps_ <= uint64_t{kStepsPerCycle} * cycles) return;
    char detail[kDetailBytes];
    std::snprintf(detail, sizeof detail, "fatal stop 0x%08x: %u display cycles shown", *code_, cycles);
    machine_.RequestStop(RunEnd::kFatalStop, detail, code_);
    armed_ = false;
  }

 private:
  Machine& machine_;
  bool armed_ = false;
  std::optional<uint32_t> code_;
  uint64_t steps_ = 0;
};

}  // namespace

void WatchForFatalStop(Machine& machine) {
  machine.devices().post.AddObserver(std::make_unique<FatalStopWatch>(machine));
}

}  // namespace sim::scenario
