// The devices of a simulated board, wired to its buses and to the machine
// (IPIs from the local APICs, the keyboard controller's reset line).
#pragma once

#include <memory>
#include <vector>

#include "sim/emu/engine.h"

namespace sim {

class IoBus;
class Machine;

struct BoardDevices {
  BoardDevices(Machine& machine, IoBus& bus);
  ~BoardDevices();
  BoardDevices(const BoardDevices&) = delete;
  BoardDevices& operator=(const BoardDevices&) = delete;

  // The memory-mapped ranges emulated code must reach through the devices.
  std::vector<emu::MmioRange> MmioRanges() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace sim
