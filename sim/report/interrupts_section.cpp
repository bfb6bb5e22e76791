// The report's interrupts section: every delivery through a processor's IDT
// (from an interrupt step, or a fault native code raised), with the step it
// belongs to, the interrupted registers and those at the sentinel, the test
// handlers' calls with the context records they received field by field,
// and, for a handler path that never came back, the halt and POST codes.
#include <cstring>

#include "platform/chipset.h"
#include "sim/board/json_values.h"
#include "sim/devices/board_devices.h"
#include "sim/report/report.h"
#include "sim/run_record/handler_call.h"
#include "sim/run_record/register_names.h"

namespace sim::report {

namespace {

using board::Hex;
using nlohmann::json;

// The FXSAVE image's first bytes, as the report shows them (control, status
// and tag words, opcode, the x87 pointers, MXCSR and its mask).
constexpr size_t kFxSaveHeadBytes = 32;
constexpr size_t kDescriptorImageLimitBytes = 2;

json Registers(const emu::GeneralRegisters& r) {
  json out = json::object();
  for (const run_record::RegisterName& n : run_record::InterruptedRegisterNames())
    out[n.name] = Hex(r.*n.member);
  out["rsp"] = Hex(r.rsp);
  out["rip"] = Hex(r.rip);
  return out;
}

// A Gdtr or Idtr field: the 10-byte SGDT/SIDT image in two words.
json DescriptorImage(const UINT64 (&words)[2]) {
  uint8_t bytes[sizeof words];
  std::memcpy(bytes, words, sizeof bytes);
  uint16_t limit = 0;
  uint64_t base = 0;
  std::memcpy(&limit, bytes, sizeof limit);
  std::memcpy(&base, bytes + kDescriptorImageLimitBytes, sizeof base);
  return {{"limit", Hex(limit)}, {"base", Hex(base)}, {"words", {Hex(words[0]), Hex(words[1])}}};
}

json Context(const EFI_SYSTEM_CONTEXT_X64& c) {
  json out = json::object();
  for (const run_record::ContextField& f : run_record::ContextFields()) out[f.name] = Hex(c.*f.member);
  out["Gdtr"] = DescriptorImage(c.Gdtr);
  out["Idtr"] = DescriptorImage(c.Idtr);
  uint32_t mxcsr = 0;
  std::memcpy(&mxcsr, c.FxSaveState.Reserved1, sizeof mxcsr);
  out["FxSaveState"] = {
      {"Fcw", Hex(c.FxSaveState.Fcw)},
      {"Mxcsr", Hex(mxcsr)},
      {"first_bytes", HexBytes(reinterpret_cast<const uint8_t*>(&c.FxSaveState), kFxSaveHeadBytes)}};
  return out;
}

json HandlerCallJson(const run_record::HandlerCall& call) {
  json out = {{"handler", call.handler},
              {"vector", call.vector},
              {"processor", call.processor},
              {"record_address", Hex(call.contextAddress)}};
  if (call.context) out["context"] = Context(*call.context);
  if (!call.field.empty())
    out["changed"] = {{"field", call.field}, {"from", Hex(call.before)}, {"to", Hex(call.after)}};
  if (call.handler == run_record::kCountHandler) out["count"] = call.count;
  return out;
}

// The step a delivery belongs to: the last step that had begun by then.
json StepOf(const ReportInputs& in, size_t delivery) {
  json step = nullptr;
  const auto& first = in.run.firstDeliveries;
  for (size_t s = 0; s < first.size(); ++s) {
    if (first[s] && *first[s] <= delivery) step = s;
  }
  return step;
}

}  // namespace

std::optional<uint32_t> LastPostCode(Machine& machine, int processor, uint64_t sincePs) {
  std::optional<uint32_t> last;
  for (const devices::PostPorts::Write& w : machine.devices().post.log()) {
    if (w.port == chipset::port::kPostCode && w.processor == processor && w.timePs >= sincePs) last = w.value;
  }
  return last;
}

json InterruptsSection(const ReportInputs& in) {
  json section = json::array();
  const auto& deliveries = in.machine.interrupt_deliveries();
  for (size_t i = 0; i < deliveries.size(); ++i) {
    const Machine::InterruptDelivery& d = deliveries[i];
    json e = {{"step", StepOf(in, i)},
              {"processor", d.processor},
              {"vector", d.vector},
              {"error_code", d.errorCode ? json(Hex(*d.errorCode)) : json(nullptr)},
              {"delivered", d.delivered},
              {"returned", d.returned},
              {"interrupted", Registers(d.interrupted)}};
    if (!d.cause.empty()) e["cause"] = d.cause;
    e["at_sentinel"] = d.returned ? Registers(d.back.registers) : json(nullptr);
    json calls = json::array();
    for (const run_record::HandlerCall& call : in.run.handlerCalls) {
      if (call.delivery == i) calls.push_back(HandlerCallJson(call));
    }
    e["handler_calls"] = calls;
    // A handler path that never came back: did the processor stop, and what
    // did it show on the POST-code port? One that INIT abandoned ended
    // there: what the processor did after its next start is not its doing.
    const bool open = d.delivered && !d.returned && !d.abandonedByInit;
    const bool halted = open && in.machine.processor(d.processor).state == RunState::kHalted;
    e["halted"] = halted;
    const std::optional<uint32_t> post =
        open ? LastPostCode(in.machine, d.processor, d.startPs) : std::nullopt;
    e["post_code"] = post ? json(Hex(*post)) : json(nullptr);
    section.push_back(e);
  }
  return section;
}

}  // namespace sim::report
