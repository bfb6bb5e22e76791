// Board JSON: the keys a board may give, read into a Board, and what is set
// on the machine once it is built.
#include "sim/board/board.h"

#include <set>
#include <sstream>

#include "platform/efi/cpu_info_hob.h"
#include "platform/msr.h"
#include "sim/board/board_sections.h"
#include "sim/board/default_msrs.h"
#include "sim/board/json_file.h"
#include "sim/board/json_values.h"
#include "sim/board/library_inputs.h"
#include "sim/board/mtrr_layout.h"
#include "sim/board/smi_wiring.h"
#include "sim/cpu/mtrr_registers.h"
#include "sim/devices/board_devices.h"
#include "sim/machine/machine.h"

namespace sim::board {

namespace {

using nlohmann::json;

constexpr uint8_t kFamily15h = 0x15;
// Turns the board's microsecond keys into the picoseconds the machine keeps: an answers_late_us of
// 5 becomes 5,000,000 ps.
constexpr uint64_t kPsPerUs = 1'000'000;
constexpr uint64_t kByteMax = 0xFF;
constexpr uint64_t kU32Max = 0xFFFFFFFF;
// Bounds both forms of "processors". The message of the size check in ReadProcessors spells out 16
// itself, so the two must change together.
constexpr size_t kMaxProcessors = 16;

// Family 15h models 60h-6Fh northbridge registers the driver reads: the
// core count (device 18h function 0, register 60h bits 20:16, count - 1),
// the boosted P-state count (device 18h function 4, register 15Ch bits 4:2)
// and the voltage-interface select (device 0 function 3, register A0h).
constexpr uint8_t kNorthbridgeDevice = 0x18;
// The field holds the count less one, so four counted processors are stored as 3 << 16 = 0x30000.
constexpr uint32_t kCoreCountRegister = 0x60;
constexpr unsigned kCoreCountShift = 16;
constexpr uint8_t kLinkFunction = 4;
constexpr uint32_t kBoostRegister = 0x15C;
// The value 1 in the field at bits 4:2, which makes the whole register 0x4.
constexpr uint32_t kOneBoostedState = 1u << 2;
constexpr uint8_t kMiscFunction = 3;
constexpr uint32_t kVoltageSelectRegister = 0xA0;

// CPU_INFO_HOB data: processor count at data byte 0, the published count at
// data byte 2, 31-byte per-processor entries from data byte 53.
constexpr size_t kCpuInfoCountOffset = 0;
// The data is 53 + 31 * n bytes long for n processors, for example 115 bytes for two.
constexpr size_t kCpuInfoPublishedCountOffset = 2;
constexpr size_t kCpuInfoEntriesOffset = 53;
constexpr size_t kCpuInfoEntrySize = 31;

// Accepts a bare count or a list with one object per processor. The result and perProcessor grow
// in step, so index i means the same processor in both; LoadBoard relies on this when it goes back
// to the raw objects for the keys not read here. The caller passes perProcessor empty, since
// entries are only appended. Both forms go through the same checks at the end.
std::vector<ProcessorConfig> ReadProcessors(const json& j, std::vector<json>* perProcessor) {
  std::vector<ProcessorConfig> out;
  if (j.is_object()) {
    CheckKeys(j, {"count"}, "processors");
    // A count of 0 leaves the list empty, which the size check below refuses.
    uint64_t n = ToUnsigned(j.at("count"), kMaxProcessors, "processors.count");
    for (uint64_t i = 0; i < n; ++i) {
      // The short form numbers APIC IDs from 0, makes the first processor the BSP and lets each
      // one answer without delay.
      out.push_back({static_cast<uint8_t>(i), i == 0, true, 0});
      // An empty object stands in for the missing entry, so later lookups of "msrs", "cpuid" or
      // "counted" find nothing and the defaults hold.
      perProcessor->push_back(json::object());
    }
  } else if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) {
      const json& p = j[i];
      const std::string where = "processors[" + std::to_string(i) + "]";
      // The list also names keys that this function does not read: "counted", "procedure_fault",
      // "msrs", "cpuid" and "mtrrs" are taken from perProcessor later. A new per-processor key has
      // to be listed here as well as read there.
      CheckKeys(p,
                {"apic_id", "bsp", "answers", "answers_late_us", "counted", "procedure_fault", "msrs",
                 "cpuid", "mtrrs"},
                where);
      ProcessorConfig c;
      // There is no default for the APIC ID in the list form: at() throws the JSON library's own
      // exception, not a BoardError, when the key is absent.
      c.apicId = static_cast<uint8_t>(ToUnsigned(p.at("apic_id"), kByteMax, where + ".apic_id"));
      // The two flags default in opposite directions: without the keys a processor is not the BSP,
      // but does answer.
      c.bsp = p.contains("bsp") && ToBool(p["bsp"], where + ".bsp");
      c.answers = !p.contains("answers") || ToBool(p["answers"], where + ".answers");
      if (p.contains("answers_late_us")) c.sipiDelayPs = ToU64(p["answers_late_us"], where) * kPsPerUs;
      out.push_back(c);
      perProcessor->push_back(p);
    }
  } else {
    throw BoardError("processors: expected {\"count\": N} or a list of processors");
  }
  if (out.empty() || out.size() > kMaxProcessors) throw BoardError("processors: between 1 and 16 are needed");
  // One pass counts the boot processors and finds repeated APIC IDs; insert() reports false in its
  // second member when the ID is already in the set.
  int bsps = 0;
  std::set<uint8_t> ids;
  for (const ProcessorConfig& c : out) {
    bsps += c.bsp ? 1 : 0;
    if (!ids.insert(c.apicId).second)
      throw BoardError("processors: APIC ID " + std::to_string(c.apicId) + " twice");
  }
  if (bsps != 1) throw BoardError("processors: exactly one must be the BSP");
  return out;
}

// The processors the count registers include: all but those the board marks
// "counted": false (they start, but the core count leaves them out). The
// boot processor always counts.
size_t CountedProcessors(const std::vector<json>& perProcessor) {
  size_t counted = 0;
  for (size_t i = 0; i < perProcessor.size(); ++i) {
    const json& p = perProcessor[i];
    // A missing key means counted, so the short form, whose entries are empty objects, counts
    // every processor.
    const bool isCounted = !p.contains("counted") || ToBool(p["counted"], "processors.counted");
    if (!isCounted && p.contains("bsp") && ToBool(p["bsp"], "processors.bsp")) {
      throw BoardError("processors[" + std::to_string(i) + "]: the BSP is always counted");
    }
    counted += isCounted ? 1 : 0;
  }
  // Of three processors with the last marked "counted": false, the result is 2. It is at least 1
  // here, because ReadProcessors insists on one BSP and the BSP cannot be left out; DefaultPci
  // depends on that when it subtracts one.
  return counted;
}

// Starts from a copy of the known model and replaces just the parts the board gives, so an absent
// key keeps the model's own value. "hardware_pstates" is accepted here but read by LoadBoard,
// which passes it to the CPUID table.
CpuModel ReadModel(const json& j) {
  CheckKeys(j, {"family", "model", "stepping", "package_type", "hardware_pstates", "brand_string"}, "cpu");
  uint8_t family = static_cast<uint8_t>(ToUnsigned(j.at("family"), kByteMax, "cpu.family"));
  uint8_t model = static_cast<uint8_t>(ToUnsigned(j.at("model"), kByteMax, "cpu.model"));
  std::optional<CpuModel> m = FindModel(family, model);
  if (!m) {
    // Lists the family/model pairs that would have been accepted, so that the message alone is
    // enough to correct the board.
    std::string known;
    for (const CpuModel& k : KnownModels()) known += " " + Hex(k.family) + "/" + Hex(k.model);
    throw BoardError("cpu: no simulated model family " + Hex(family) + " model " + Hex(model) +
                     " (known family/model:" + known + ")");
  }
  if (j.contains("stepping"))
    m->stepping = static_cast<uint8_t>(ToUnsigned(j["stepping"], kMaxNibble, "cpu.stepping"));
  if (j.contains("package_type")) {
    m->packageType = static_cast<uint8_t>(ToUnsigned(j["package_type"], kMaxNibble, "cpu.package_type"));
  }
  if (j.contains("brand_string")) {
    if (!j["brand_string"].is_string()) throw BoardError("cpu.brand_string: expected text");
    m->brandString = j["brand_string"].get<std::string>();
    // size() counts bytes of UTF-8, so a character outside ASCII takes more than one of the places
    // allowed.
    if (m->brandString.size() > kBrandStringMax) {
      throw BoardError("cpu.brand_string: at most " + std::to_string(kBrandStringMax) + " characters");
    }
  }
  return *m;
}

// Adds to the map and overwrites numbers already in it. LoadBoard uses this to lay a processor's
// own MSRs over a copy of the board-wide ones.
void ReadMsrs(const json& j, std::map<uint32_t, uint64_t>* into, const std::string& where) {
  if (!j.is_object()) throw BoardError(where + ": expected an object of MSR number -> value");
  // JSON object keys are text, so the MSR number is wrapped in a json value again to pass through
  // the same conversion and range check as other numbers.
  for (const auto& [number, value] : j.items()) {
    (*into)[static_cast<uint32_t>(ToUnsigned(json(number), kU32Max, where))] =
        ToU64(value, where + "." + number);
  }
}

// Keeps the order of the list, in which LoadBoard later applies the entries.
std::vector<CpuidOverride> ReadCpuid(const json& j, const std::string& where) {
  if (!j.is_array()) throw BoardError(where + ": expected a list of leaves");
  std::vector<CpuidOverride> out;
  for (const json& e : j) {
    CheckKeys(e, {"leaf", "subleaf", "eax", "ebx", "ecx", "edx"}, where);
    CpuidOverride o;
    o.leaf = static_cast<uint32_t>(ToUnsigned(e.at("leaf"), kU32Max, where + ".leaf"));
    // An entry without "subleaf" is recorded for any sub-leaf, which differs from giving sub-leaf
    // 0.
    o.subleaf = e.contains("subleaf") ? static_cast<uint32_t>(ToUnsigned(e["subleaf"], kU32Max, where))
                                      : CpuidTable::kAnySubleaf;
    // All four registers must be given: at() throws for a missing one, so an override cannot
    // replace part of a leaf and leave the rest.
    auto reg = [&](const char* name) {
      return static_cast<uint32_t>(ToUnsigned(e.at(name), kU32Max, where + "." + name));
    };
    o.value = {reg("eax"), reg("ebx"), reg("ecx"), reg("edx")};
    out.push_back(o);
  }
  return out;
}

// Appends to the registers already in the board and does not look for duplicates; the list order
// is the order in which ApplyBoard sets them.
void ReadPci(const json& j, Board* b) {
  if (!j.is_array()) throw BoardError("pci: expected a list of registers");
  for (const json& e : j) {
    CheckKeys(e, {"bus", "device", "function", "offset", "value"}, "pci");
    PciRegister r;
    r.bus = static_cast<uint8_t>(ToUnsigned(e.at("bus"), kByteMax, "pci.bus"));
    r.device = static_cast<uint8_t>(ToUnsigned(e.at("device"), kMaxPciDevice, "pci.device"));
    r.function = static_cast<uint8_t>(ToUnsigned(e.at("function"), kMaxPciFunction, "pci.function"));
    r.offset = static_cast<uint32_t>(ToUnsigned(e.at("offset"), kMaxPciOffset, "pci.offset"));
    r.value = static_cast<uint32_t>(ToUnsigned(e.at("value"), kU32Max, "pci.value"));
    b->pci.push_back(r);
  }
}

void DefaultPci(Board* b, size_t counted) {
  // Boards of another family get no default registers, just those listed under "pci".
  if (b->model.family != kFamily15h) return;
  const uint32_t count = static_cast<uint32_t>(counted);
  // The subtraction is unsigned and needs a count of at least 1, which CountedProcessors provides.
  b->pci.push_back({0, kNorthbridgeDevice, 0, kCoreCountRegister, (count - 1) << kCoreCountShift});
  b->pci.push_back({0, kNorthbridgeDevice, kLinkFunction, kBoostRegister, kOneBoostedState});
  b->pci.push_back({0, 0, kMiscFunction, kVoltageSelectRegister, 0});
}

// Builds the default data with both counts equal to the number of processors and the entries left
// zero. Four processors give 53 + 31 * 4 = 177 bytes.
std::vector<uint8_t> DefaultCpuInfoData(size_t processors) {
  std::vector<uint8_t> data(kCpuInfoEntriesOffset + kCpuInfoEntrySize * processors, 0);
  data[kCpuInfoCountOffset] = static_cast<uint8_t>(processors);
  data[kCpuInfoPublishedCountOffset] = static_cast<uint8_t>(processors);
  return data;
}

void ReadHobs(const json& j, size_t processors, fw::HobListConfig* hobs) {
  // "hobs": null asks for no HOB list at all. A board without the key arrives here as an empty
  // object instead and gets the default list.
  if (j.is_null()) {
    hobs->present = false;
    return;
  }
  CheckKeys(j, {"boot_mode", "cpu_info", "guid_hobs", "heap_blocks", "end_marker"}, "hobs");
  if (j.contains("boot_mode"))
    hobs->bootMode = static_cast<uint32_t>(ToUnsigned(j["boot_mode"], kU32Max, "hobs"));
  if (j.contains("end_marker")) hobs->endMarker = ToBool(j["end_marker"], "hobs.end_marker");
  // Three cases: without "cpu_info" the default data is used, with null the HOB is left out, and
  // with a value ReadGuidHobData works on a HOB that already holds the default data.
  if (!j.contains("cpu_info") || !j["cpu_info"].is_null()) {
    fw::GuidHobConfig cpu{CPU_INFO_HOB_GUID, DefaultCpuInfoData(processors), std::nullopt};
    if (j.contains("cpu_info")) ReadGuidHobData(j["cpu_info"], "hobs.cpu_info", &cpu);
    hobs->guidHobs.push_back(cpu);
  }
  if (j.contains("guid_hobs")) {
    for (const json& g : j["guid_hobs"]) {
      CheckKeys(g, {"name", "size", "bytes", "length_override"}, "hobs.guid_hobs");
      fw::GuidHobConfig hob{ParseGuid(g.at("name").get<std::string>()), {}, std::nullopt};
      ReadGuidHobData(g, "hobs.guid_hobs", &hob);
      hobs->guidHobs.push_back(hob);
    }
  }
  if (j.contains("heap_blocks")) ReadHeapBlockHobs(j["heap_blocks"], &hobs->guidHobs);
}

void ReadTiming(const json& j, MachineConfig* m) {
  CheckKeys(j,
            {"tsc_hz", "pause_ps", "shared_access_ps", "physical_access_ps", "msr_access_ps",
             "port_access_ps", "mmio_access_ps", "control_register_ps", "emulated_instruction_ps",
             "emulation_slice_instructions", "hold_up_one_in", "hold_up_max_ps", "time_limit_us"},
            "timing");
  Timing& t = m->timing;
  // Pairs each key with the member it fills. A key that is absent leaves the member as it was, so
  // the defaults of Timing hold. A new entry also needs its key in the list checked above.
  struct Field {
    const char* key;
    uint64_t* into;
  } fields[] = {{"tsc_hz", &t.tscHz},
                {"pause_ps", &t.pausePs},
                {"shared_access_ps", &t.sharedAccessPs},
                {"physical_access_ps", &t.physicalAccessPs},
                {"msr_access_ps", &t.msrAccessPs},
                {"port_access_ps", &t.portAccessPs},
                {"mmio_access_ps", &t.mmioAccessPs},
                {"control_register_ps", &t.controlRegisterPs},
                {"emulated_instruction_ps", &t.emulatedInstructionPs},
                {"emulation_slice_instructions", &t.emulationSliceInstructions},
                {"hold_up_one_in", &t.holdUpOneIn},
                {"hold_up_max_ps", &t.holdUpMaxPs}};
  for (const Field& f : fields) {
    if (j.contains(f.key)) *f.into = ToU64(j[f.key], std::string("timing.") + f.key);
  }
  // Kept out of the table because it is given in microseconds and needs scaling; the table's
  // values are stored unchanged.
  if (j.contains("time_limit_us"))
    t.timeLimitPs = ToU64(j["time_limit_us"], "timing.time_limit_us") * kPsPerUs;
}

}  // namespace

// Turns the JSON into a complete Board without touching a machine; ApplyBoard does that later. The
// order matters: the model comes first because the default MSRs and CPUID depend on it, then the
// processors, whose number and settings the PCI defaults and HOBs need. Optional keys are tested
// with contains() before use, since operator[] on a const json must not be given a missing key.
Board LoadBoard(const json& j) {
  CheckKeys(j,
            {"name",
             "description",
             "cpu",
             "processors",
             "msrs",
             "cpuid",
             "simulated_processor_answer",
             "pci",
             "internal_registers",
             "cmos",
             "smi",
             "setup",
             "variables",
             "hobs",
             "pcd",
             "protocols",
             "allocation_faults",
             "other_modules",
             "timing",
             "fatal_stop_display_cycles",
             "low_memory_preload",
             "mtrrs",
             "fresh_memory_pattern"},
            "board");
  Board b;
  b.name = j.value("name", "");
  b.description = j.value("description", "");
  if (!j.contains("cpu")) throw BoardError("board: \"cpu\" (family and model) is required");
  b.model = ReadModel(j["cpu"]);
  b.machine.family = b.model.family;

  std::vector<json> perProcessor;
  // A board without "processors" gets a single one, which is the BSP.
  b.machine.processors = ReadProcessors(j.value("processors", json{{"count", 1}}), &perProcessor);
  const size_t n = b.machine.processors.size();

  std::map<uint32_t, uint64_t> allMsrs;
  if (j.contains("msrs")) ReadMsrs(j["msrs"], &allMsrs, "msrs");
  std::vector<CpuidOverride> allCpuid;
  if (j.contains("cpuid")) allCpuid = ReadCpuid(j["cpuid"], "cpuid");
  const bool pstates = !j["cpu"].contains("hardware_pstates") || ToBool(j["cpu"]["hardware_pstates"], "cpu");
  const uint16_t simAnswer = static_cast<uint16_t>(
      ToUnsigned(j.value("simulated_processor_answer", json(0)), kMaxU16, "simulated_processor_answer"));

  const size_t counted = CountedProcessors(perProcessor);
  for (size_t i = 0; i < n; ++i) {
    const ProcessorConfig& pc = b.machine.processors[i];
    const std::string where = "processors[" + std::to_string(i) + "]";
    ProcessorSetup s;
    // MSR values are laid down in layers, later ones winning: family defaults, the SMM base
    // derived from the APIC ID, the board-wide values, then the processor's own.
    s.msrs = DefaultMsrs(b.model.family, pc.bsp);
    s.msrs[msr::SmmBase::kNumber] = DefaultSmmBase(pc.apicId);
    // A fresh copy for each processor, so that one processor's own values do not leak into the
    // next.
    std::map<uint32_t, uint64_t> given = allMsrs;
    if (perProcessor[i].contains("msrs")) ReadMsrs(perProcessor[i]["msrs"], &given, where + ".msrs");
    for (const auto& [number, value] : given) {
      s.msrs[number] = value;
      // Remembers which numbers the board spelled out, as opposed to defaults; ApplyMtrrLayout is
      // given this set along with the values.
      s.givenMsrs.insert(number);
    }
    // Passes the counted processors rather than n, so CPUID and the default core-count register
    // are built from the same number.
    s.cpuid = BuildCpuidTable({b.model, pc.apicId, static_cast<uint8_t>(counted), pstates});
    s.counted =
        !perProcessor[i].contains("counted") || ToBool(perProcessor[i]["counted"], where + ".counted");
    if (perProcessor[i].contains("procedure_fault")) {
      s.procedureFault = static_cast<uint8_t>(
          ToUnsigned(perProcessor[i]["procedure_fault"], kByteMax, where + ".procedure_fault"));
    }
    // Board-wide overrides come first and the processor's own follow, so for the same leaf the
    // processor's own is set last.
    std::vector<CpuidOverride> own = allCpuid;
    if (perProcessor[i].contains("cpuid")) {
      for (const CpuidOverride& o : ReadCpuid(perProcessor[i]["cpuid"], where + ".cpuid")) own.push_back(o);
    }
    for (const CpuidOverride& o : own) s.cpuid.Set(o.leaf, o.value, o.subleaf);
    s.cpuid.SetSimulatedProcessorAnswer(simAnswer);
    // Asked after the overrides are in, so a board that changes the address-size leaf also changes
    // the width used for its MTRRs.
    const unsigned width = s.cpuid.Query(mtrr::kLeafAddressSizes, 0).eax & mtrr::kPhysicalWidthMask;
    ApplyMtrrLayout(j.value("mtrrs", json()), perProcessor[i].value("mtrrs", json()), where, s.givenMsrs,
                    width, &s.msrs);
    // Pushed in the order of b.machine.processors; ApplyBoard finds a processor's set-up by this
    // index.
    b.processors.push_back(std::move(s));
  }

  // Defaults go in before the board's own list, so a register the board gives is set after its
  // default.
  DefaultPci(&b, counted);
  if (j.contains("pci")) ReadPci(j["pci"], &b);
  if (j.contains("internal_registers")) {
    for (const auto& [index, value] : j["internal_registers"].items()) {
      b.internalRegisters[static_cast<uint32_t>(ToUnsigned(json(index), kU32Max, "internal_registers"))] =
          static_cast<uint32_t>(ToUnsigned(value, kU32Max, "internal_registers." + index));
    }
  }
  if (j.contains("cmos")) {
    for (const auto& [index, value] : j["cmos"].items()) {
      b.machine.devices.cmos[static_cast<uint8_t>(ToUnsigned(json(index), kByteMax, "cmos"))] =
          static_cast<uint8_t>(ToUnsigned(value, kByteMax, "cmos." + index));
    }
  }
  if (j.contains("smi")) ReadSmi(j["smi"], &b.machine.devices.smi);
  // Called even when the board has no "smi" key, then with a null value. It takes the whole board,
  // so it runs after the processors and the SMI settings are filled in.
  WireSmiLocator(j.contains("smi") ? j["smi"] : json(), &b);

  ReadSetup(j.contains("setup") ? j["setup"] : json::object(), &b.firmware);
  if (j.contains("variables")) ReadVariables(j["variables"], &b.firmware);
  // Takes n, not counted: with four processors, one of them uncounted, the default CPU info HOB
  // says 4 while the default core-count register stands for 3.
  ReadHobs(j.contains("hobs") ? j["hobs"] : json::object(), n, &b.firmware.hobs);
  if (j.contains("pcd")) {
    for (const auto& [token, value] : j["pcd"].items()) {
      b.firmware.pcd[static_cast<uint32_t>(ToUnsigned(json(token), kU32Max, "pcd"))] =
          ToU64(value, "pcd." + token);
    }
  }
  if (j.contains("protocols")) ReadProtocols(j["protocols"], &b.firmware.protocols);
  if (j.contains("allocation_faults"))
    ReadAllocationFaults(j["allocation_faults"], &b.firmware.allocationFaults);
  if (j.contains("other_modules")) ReadOtherModules(j["other_modules"], &b.firmware.otherModules);
  if (j.contains("timing")) ReadTiming(j["timing"], &b.machine);
  if (j.contains("fresh_memory_pattern")) {
    b.firmware.freshMemoryPattern =
        static_cast<uint8_t>(ToUnsigned(j["fresh_memory_pattern"], kByteMax, "fresh_memory_pattern"));
  }
  // false: low memory starts as zeros, as on a machine whose earlier boot
  // stages left nothing there (the report then has no low-memory section).
  if (j.contains("low_memory_preload") && !ToBool(j["low_memory_preload"], "low_memory_preload"))
    b.machine.lowMemoryPreload.clear();
  if (j.contains("fatal_stop_display_cycles")) {
    b.machine.fatalStopDisplayCycles = static_cast<uint32_t>(
        ToUnsigned(j["fatal_stop_display_cycles"], kU32Max, "fatal_stop_display_cycles"));
  }
  return b;
}

Board LoadBoardFile(const std::string& path) {
  return LoadBoard(ReadJsonFile(path, "board"));
}

// Carries over the state that is set on a machine already built: MSRs, CPUID, PCI and internal
// registers. The machine's processors must be in the board's order, because they are matched by
// index and not by APIC ID.
void ApplyBoard(const Board& board, Machine& machine) {
  for (int i = 0; i < machine.processor_count(); ++i) {
    Processor& p = machine.processor(i);
    // at() throws if the machine has more processors than the board describes.
    const ProcessorSetup& s = board.processors.at(static_cast<size_t>(i));
    for (const auto& [number, value] : s.msrs) p.msrs.Define(number, value);
    p.cpuid = s.cpuid;
  }
  BoardDevices& devices = machine.devices();
  for (const PciRegister& r : board.pci) devices.pci.Set({r.bus, r.device, r.function}, r.offset, r.value);
  for (const auto& [index, value] : board.internalRegisters) devices.internal.Set(index, value);
}

}  // namespace sim::board
