// The machine-side sections of the report: entry status, end of run, steps,
// processors, port writes, CMOS, dumps and machine code.
#include "sim/report/report.h"

#include "sim/board/json_values.h"
#include "sim/devices/board_devices.h"
#include "sim/report/boot_cost.h"
#include "sim/report/cpuinfo_sections.h"
#include "sim/report/library_sections.h"
#include "sim/report/memory_map_section.h"
#include "sim/report/mp_sections.h"
#include "sim/report/s3_sections.h"
#include "sim/report/status_names.h"
#include "sim/report/trace_lines.h"

namespace sim::report {

namespace {

using board::Hex;
using nlohmann::json;

// Assembles the whole report as one JSON object once a run is over. BuildReport fills in the run's
// identity and result, calls one helper per machine-side section, and then passes the same object
// to the other section writers, which add their own keys. The helpers keep no state between calls
// and take what they need from the run record and the machine. Facts that may be absent are either
// written as null or left out, depending on the key.
constexpr uint64_t kPsPerUs = 1'000'000;

json EndSection(const ReportInputs& in) {
  const RunResult& r = in.run.result;
  json end = json::object();
  switch (r.end) {
    case RunEnd::kCompleted:
      end["kind"] = "returned";
      break;
    case RunEnd::kHang:
    case RunEnd::kTimeLimit: {
      // "halted" needs both a halted BSP and a run that ended for lack of progress; reaching the
      // time limit gives "hung" even if the BSP is halted at that moment.
      const bool bspHalted = in.machine.bsp().state == RunState::kHalted;
      end["kind"] = bspHalted && r.end == RunEnd::kHang ? "halted" : "hung";
      end["reason"] = r.end == RunEnd::kHang ? "no progress" : "virtual-time limit";
      end["waits"] = r.waits;
      break;
    }
    case RunEnd::kReset:
      end["kind"] = "reset";
      break;
    case RunEnd::kFatalStop:
      end["kind"] = "fatal_stop";
      end["code"] = Hex(r.fatalStopCode.value_or(0));
      end["cycles"] = in.machine.config().fatalStopDisplayCycles;
      break;
    case RunEnd::kFault: {
      end["kind"] = "fault";
      // The fault record is optional; without one the section holds only the kind.
      if (r.fault) {
        const FaultReport& f = *r.fault;
        end["fault"] = FaultKindName(f.kind);
        end["processor"] = f.processor;
        // Only an emulated exception has an instruction pointer and a vector to show; other faults
        // are described by their detail text.
        if (f.kind == FaultKind::kEmulatedException) {
          end["rip"] = Hex(f.rip);
          end["exception"] = f.vector;
        } else {
          end["access"] = f.detail;
        }
        end["detail"] = f.detail;
      }
      break;
    }
  }
  return end;
}

// The status field is consulted only for a step that returned; the other two outcomes have fixed
// strings in its place.
std::string StepStatus(const run_record::StepRecord& step) {
  switch (step.progress) {
    case run_record::StepRecord::Progress::kNotRun:
      return kStepNotRun;
    case run_record::StepRecord::Progress::kDidNotReturn:
      return kStepDidNotReturn;
    case run_record::StepRecord::Progress::kReturned:
      break;
  }
  return StatusName(step.status);
}

json StepsSection(const run_record::RunRecord& run) {
  json steps = json::array();
  for (size_t i = 0; i < run.steps.size(); ++i) {
    // givenSteps runs parallel to steps and must have an entry for each index. The step as given
    // is copied, and the results are then set on the copy, replacing any keys of the same name.
    json s = run.givenSteps[i];
    s["status"] = StepStatus(run.steps[i]);
    s["out"] = run.steps[i].out;
    if (!run.steps[i].error.empty()) s["error"] = run.steps[i].error;
    steps.push_back(s);
  }
  return steps;
}

json CpusSection(Machine& m) {
  json cpus = json::array();
  for (int i = 0; i < m.processor_count(); ++i) {
    Processor& p = m.processor(i);
    json msrs = json::object();
    for (const auto& [number, value] : p.msrs.values()) msrs[Hex(number)] = Hex(value);
    cpus.push_back({{"index", i},
                    {"apic_id", p.apic_id()},
                    {"bsp", i == m.bsp_index()},
                    {"state", RunStateName(p.state)},
                    {"msrs", msrs}});
    // back() is the entry just pushed, so this must follow the push_back. A processor without a
    // POST code gets no key.
    if (const std::optional<uint32_t> post = LastPostCode(m, i)) cpus.back()["post_code"] = Hex(*post);
  }
  return cpus;
}

json IoSection(const std::vector<std::string>& trace, const Machine& machine) {
  json io = json::array();
  for (const PortWrite& w : ReportedPortWrites(trace)) {
    // The counter value is derived from the full picosecond time, not from the rounded
    // microseconds reported beside it.
    const uint64_t tsc = machine.TscAt(w.timePs);
    io.push_back({{"processor", w.processor},
                  {"port", Hex(w.port)},
                  {"width", w.widthBits},
                  {"value", Hex(w.value)},
                  {"time_us", w.timePs / kPsPerUs},
                  {"tsc", tsc}});
  }
  return io;
}

json CmosSection(Machine& m) {
  json cmos = json::object();
  // The counter is wider than the byte index passed on, so it can reach kBytes even if that is
  // 256, where a uint8_t would wrap to 0 and loop forever.
  for (unsigned i = 0; i < devices::Cmos::kBytes; ++i) {
    const uint8_t b = m.devices().cmos.byte(static_cast<uint8_t>(i));
    // Zero bytes are omitted, so a missing index means the byte reads 0.
    if (b != 0) cmos[Hex(i)] = Hex(b);
  }
  return cmos;
}

json MemorySection(const std::vector<run_record::MemoryDump>& dumps) {
  json memory = json::array();
  for (const run_record::MemoryDump& d : dumps) {
    json e = {{"address", Hex(d.address)},
              {"size", d.bytes.size()},
              {"bytes", HexBytes(d.bytes.data(), d.bytes.size())}};
    if (!d.name.empty()) e["name"] = d.name;
    memory.push_back(e);
  }
  return memory;
}

}  // namespace

// Writes two lowercase digits per byte, high half first and without separators: 0x3F gives "3f". A
// size of zero gives an empty string.
std::string HexBytes(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 0xF]);
  }
  return s;
}

json BuildReport(const ReportInputs& in) {
  const run_record::RunRecord& run = in.run;
  json r = json::object();
  r["scenario"] = run.scenario;
  r["board"] = run.board;
  r["module"] = run.module;
  r["entry_status"] = run.entryStatus ? json(StatusName(*run.entryStatus)) : json(nullptr);
  r["virtual_time_us"] = run.result.endTimePs / kPsPerUs;
  r["boot_cost"] = BootCostSection(run);
  r["seed"] = run.seed;
  r["end"] = EndSection(in);
  r["steps"] = StepsSection(run);
  r["cpus"] = CpusSection(in.machine);
  r["io"] = IoSection(run.trace, in.machine);
  r["cmos"] = CmosSection(in.machine);
  r["memory"] = MemorySection(run.dumps);
  // Starting from an object makes a run without machine code show {} instead of null.
  json code = json::object();
  for (const auto& [routine, count] : MachineCodeRuns(run.trace)) code[routine] = count;
  r["machine_code"] = code;
  r["interrupts"] = InterruptsSection(in);
  AddFirmwareSections(in.firmware, &r);
  AddLibrarySections(in.firmware, in.machine, &r);
  AddMpSections(in, &r);
  AddHandOverSections(in, &r);
  AddCpuInfoSections(in, &r);
  // The initial values are the baseline for the comparison. Without them the key is left out,
  // since an empty list could be read as "nothing changed".
  if (!in.run.initialMsrs.empty()) r["msr_changes"] = MsrChangesSection(in);
  r["memory_map"] = MemoryMapSection(in.machine);
  r["faults"] = FaultsSection(in.machine);
  return r;
}

}  // namespace sim::report
