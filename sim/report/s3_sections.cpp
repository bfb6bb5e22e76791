// The S3 resume data and the processors' places after exit boot services,
// read from the firmware's variable store, CMOS, the page in memory and the
// driver's processor table after the run.
#include "sim/report/s3_sections.h"

#include <cstring>

#include "cpuinfo/s3_resume_data.h"
#include "mp/processor_table.h"
#include "sim/board/json_values.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/memory_services.h"
#include "sim/firmware/services/variable_services.h"
#include "sim/memory/arena.h"
#include "sim/report/msr_names.h"

namespace sim::report {

namespace {

using board::Hex;
using nlohmann::json;

// The page's address as the variable holds it; 0 without the variable.
uint32_t VariableAddress(const fw::VariableServices::Variable& v) {
  uint32_t address = 0;
  // Assembles the bytes little-endian: 00 10 ab 00 gives 0x00ab1000. Shorter data leaves the upper
  // bytes zero, and bytes past the fourth are ignored.
  for (size_t i = 0; i < v.data.size() && i < sizeof address; ++i) address |= uint32_t{v.data[i]} << (8 * i);
  return address;
}

// Without a processor table the count falls back to one, so SmmBases still shows the first entry.
uint8_t ProcessorCount() {
  return mProcessorTable != nullptr ? mProcessorTable->ProcessorCount : 1;
}

json SmmBases(const S3_RESUME_DATA& page) {
  json out = json::array();
  // Bounded twice: the table may list more processors than the page has entries, and entries
  // beyond the processor count are left out.
  for (uint32_t i = 0; i < ProcessorCount() && i < kS3SmmBaseEntries; ++i) {
    uint64_t value = 0;
    // Reads entry i by its byte offset, 8 bytes apiece, so entry 2 starts 16 bytes into the array.
    // Copying the bytes needs no particular alignment of the source.
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&page) + offsetof(S3_RESUME_DATA, SmmBase) + 8 * i,
                sizeof value);
    json e = {{"processor", i}, {"value", Hex(value)}};
    // The fallback count of one can bring the loop here with no table to read, so the APIC ID is
    // then null. Both branches are wrapped in json to give the conditional one type.
    e["apic_id"] = mProcessorTable != nullptr ? json(mProcessorTable->Slots[i].ApicId) : json(nullptr);
    out.push_back(e);
  }
  return out;
}

// Lists every entry of the page's table, with no test for whether one was filled in. A number that
// MsrName does not know gets a null name, which the text form prints as "?".
json Msrs(const S3_RESUME_DATA& page) {
  json out = json::array();
  for (uint32_t k = 0; k < kS3MsrEntries; ++k) {
    S3_MSR_ENTRY e;
    std::memcpy(&e, &page.Msrs[k], sizeof e);
    const std::string name = MsrName(e.Msr);
    out.push_back({{"entry", k},
                   {"msr", Hex(e.Msr)},
                   {"name", name.empty() ? json(nullptr) : json(name)},
                   {"value", Hex(e.Value)}});
  }
  return out;
}

json Page(uint32_t address) {
  // The address comes from the variable's data and may be anything, so a whole page from it must
  // lie in the arena before it is dereferenced. Otherwise the section's page is null, while the
  // variable and its address are still reported.
  if (address == 0 || !Arena::Get().Contains(address, kS3PageSize)) return nullptr;
  S3_RESUME_DATA page;
  // Works on a local copy, so the decoding below reads one snapshot of the page.
  std::memcpy(&page, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof page);
  return {{"address", Hex(address)},
          {"idtr", {{"limit", Hex(page.Idtr.limit)}, {"base", Hex(page.Idtr.base)}}},
          {"smm_bases", SmmBases(page)},
          {"msrs", Msrs(page)}};
}

// Gives the section the same three keys in every case, with null for what is absent, so the text
// form can test for null without first asking whether the key exists.
json S3Resume(const ReportInputs& in, const fw::VariableServices::Variable* variable) {
  const uint8_t flagByte = in.machine.devices().cmos.byte(kS3CmosFlagByte);
  json out = {{"cmos_flag",
               {{"byte", Hex(kS3CmosFlagByte)},
                {"value", Hex(flagByte)},
                {"set", (flagByte & kS3CmosFlagBit) != 0}}}};
  if (variable == nullptr) {
    out["variable"] = nullptr;
    out["page"] = nullptr;
    return out;
  }
  const uint32_t address = VariableAddress(*variable);
  out["variable"] = {{"attributes", Hex(variable->attributes)},
                     {"data", HexBytes(variable->data.data(), variable->data.size())},
                     {"address", Hex(address)}};
  out["page"] = Page(address);
  return out;
}

// The allocation that holds `address`, by memory type name; null for none.
json MemoryTypeAt(fw::Firmware& firmware, uint64_t address) {
  for (const auto& r : firmware.Get<fw::MemoryServices>().records()) {
    // A record counts only while it is live and has an address. The end is exclusive: 0x1000 bytes
    // at 0x1000 hold 0x1fff but not 0x2000. The first record that fits decides.
    if (r.address != 0 && !r.freed && address >= r.address && address < r.address + r.size)
      return board::MemoryTypeName(r.type);
  }
  return nullptr;
}

json HandOver(const ReportInputs& in) {
  json processors = json::array();
  for (int i = 0; i < in.machine.processor_count(); ++i) {
    Processor& p = in.machine.processor(i);
    // Being halted is not enough: without a recorded parking address the processor is not shown in
    // a halt loop, and both the loop and its memory type stay null.
    const bool parked = p.state == RunState::kHalted && p.parkedAt != 0;
    processors.push_back({{"processor", i},
                          {"apic_id", p.apic_id()},
                          {"bsp", i == in.machine.bsp_index()},
                          {"state", RunStateName(p.state)},
                          {"halt_loop", parked ? json(Hex(p.parkedAt)) : json(nullptr)},
                          {"memory_type", parked ? MemoryTypeAt(in.firmware, p.parkedAt) : json(nullptr)}});
  }
  json out = {{"processors", processors}};
  // This is the driver's own count from its table, not a tally of the states gathered above, so a
  // reader can compare the two.
  out["halted_count"] = mProcessorTable != nullptr ? json(mProcessorTable->HaltedCount) : json(nullptr);
  return out;
}

}  // namespace

void AddHandOverSections(const ReportInputs& in, json* report) {
  auto& variables = in.firmware.Get<fw::VariableServices>();
  // The store is keyed by name and vendor GUID together, so a variable of the same name under
  // another GUID is not found. The pointer taken from the entry is used only during this call.
  const auto it = variables.contents().find(
      fw::VariableServices::KeyOf(std::u16string(kCpuS3ResumeName), CPU_S3_RESUME_VENDOR_GUID));
  const fw::VariableServices::Variable* variable = it != variables.contents().end() ? &it->second : nullptr;
  const bool flag = (in.machine.devices().cmos.byte(kS3CmosFlagByte) & kS3CmosFlagBit) != 0;
  // Either sign is enough: a set flag without the variable still gives a section, with null
  // variable and page. With neither, the key is left out altogether, and RenderHandOverText skips
  // the section.
  if (variable != nullptr || flag) (*report)["s3_resume"] = S3Resume(in, variable);
  if (in.firmware.boot_services_ended()) (*report)["hand_over"] = HandOver(in);
}

}  // namespace sim::report
