// The machine's trace as the report reads it: each line is
// "<virtual ps> cpu<N> <verb> <operands>". The port writes of the report's
// io section, the machine-code routines that ran, the --trace kinds and the
// timeline are all derived from these lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sim::report {

struct TraceLine {
  uint64_t timePs = 0;
  int processor = -1;
  std::string verb;      // "out8", "rdmsr", "startup", ...
  std::string operands;  // the rest of the line
};

std::optional<TraceLine> ParseTraceLine(std::string_view line);

// The kinds --trace selects: msr, cpuid, port, mmio, memory, apic, firmware.
const std::set<std::string>& TraceKinds();
// The kinds a line belongs to (an access to the local APIC page is both
// mmio and apic).
std::set<std::string> KindsOf(const TraceLine& line);

// A port write the io section shows.
struct PortWrite {
  int processor;
  uint16_t port;
  unsigned widthBits;
  uint32_t value;
  uint64_t timePs;
};
// The writes to the ports the report follows (POST codes, the interrupt
// controllers and their edge/level registers, the keyboard controller, the
// CMOS second bank), in order.
std::vector<PortWrite> ReportedPortWrites(const std::vector<std::string>& trace);

// Emulated machine-code routines that ran, by name, with how often: the
// start-up trampoline and entry, the interrupt entry, the halt loop, the
// role exchange, and the hand-overs from emulated to native code.
std::map<std::string, uint64_t> MachineCodeRuns(const std::vector<std::string>& trace);

}  // namespace sim::report
