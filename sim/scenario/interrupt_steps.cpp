// The interrupt steps: parsing into plain values, and running them on the
// BSP's context. Delivery goes through Machine::DeliverInterrupt, so the
// processor's IDTR, the gate, the stub and the entry routine all run in the
// emulator; nothing that owns memory stands on this stack across it (the
// handler path may halt the processor for good).
#include "sim/scenario/interrupt_steps.h"

#include "sim/board/board_sections.h"
#include "sim/board/json_values.h"
#include "sim/emu/x86.h"
#include "sim/machine/machine.h"
#include "sim/run_record/register_names.h"
#include "sim/run_record/step_record.h"

namespace sim::scenario {

namespace {

using board::BoardError;
using nlohmann::json;
using run_record::InterruptedRegisterNames;
using run_record::RegisterName;
using run_record::StepRecord;
namespace x86 = emu::x86;

// Turns a script step's JSON into an InterruptStep, and later carries that step out and writes the
// outcome to a StepRecord. ParseInterruptStep checks keys, ranges and combinations and throws
// BoardError; at run time a refusal is instead a status with its reason in result->error.
// RunInterruptStep turns away a processor other than the BSP and then hands over to
// RunInterruptStepHere, which makes no such check and acts on the calling processor. An interrupt
// step goes through whatever IDTR that processor holds at the time, so load_idt has to come first
// if the driver's gates are to receive it.
constexpr uint64_t kVectors = 256;
constexpr uint64_t kMaxErrorCode = 0xFFFFFFFF;
// This only bounds what a script may write; CheckProcessor compares the index with the board's
// real count when the step runs.
constexpr uint64_t kMaxProcessorIndex = 15;
constexpr uint64_t kMaxMsr = 0xFFFFFFFF;

// The page-fault error code's bits.
constexpr uint32_t kPageFaultPresent = 1u << 0;  // a protection fault on a present page
constexpr uint32_t kPageFaultWrite = 1u << 1;
constexpr uint32_t kPageFaultUser = 1u << 2;
// Bit 3, which reports reserved bits set in a paging entry, has no script key, hence the gap
// before bit 4.
constexpr uint32_t kPageFaultFetch = 1u << 4;  // an instruction fetch

// Distinct defaults: register n of the list holds n in every nibble.
constexpr uint64_t kNibbleRepeat = 0x1111111111111111;
// Carry, parity, zero and sign set, and the reserved bit 1.
constexpr uint64_t kDefaultRflags = 0xC7;

// An absent key counts as false, so a script names just the bits it wants set.
bool Flag(const json& object, const char* key, const std::string& where) {
  return object.contains(key) && board::ToBool(object[key], where + "." + key);
}

// The caller must have seen the key already: indexing a const json object with a missing key is
// undefined.
int ParseProcessor(const json& body, const std::string& where) {
  return static_cast<int>(board::ToUnsigned(body["processor"], kMaxProcessorIndex, where + ".processor"));
}

// Overwrites only the registers that are named, so the others keep whatever the caller put there
// beforehand.
void ParseRegisters(const json& given, const std::string& where, emu::GeneralRegisters* registers) {
  if (!given.is_object()) throw BoardError(where + ": expected an object of registers");
  for (const auto& [name, value] : given.items()) {
    if (name == "rsp" || name == "rip") {
      throw BoardError(where + "." + name +
                       ": the interrupted code runs at the sentinel on the processor's interrupt stack; "
                       "its RSP and RIP are not given");
    }
    const RegisterName* found = nullptr;
    for (const RegisterName& r : InterruptedRegisterNames()) {
      if (name == r.name) found = &r;
    }
    if (found == nullptr) {
      throw BoardError(where + ": no register \"" + name + "\" (rax..r15 by name, rflags)");
    }
    // The table entry holds a pointer to member, so one assignment serves every register name;
    // found->member is evaluated first and then applied to registers.
    registers->*found->member = board::ToU64(value, where + "." + name);
  }
}

void ParseInterrupt(const json& body, const std::string& where, InterruptStep* step) {
  board::CheckKeys(body, {"processor", "vector", "error_code", "page_fault", "registers"}, where);
  // The defaults must go in before ParseRegisters, which would otherwise have its values
  // overwritten.
  step->registers = DefaultInterruptedRegisters();
  if (body.contains("registers")) ParseRegisters(body["registers"], where + ".registers", &step->registers);
  if (body.contains("page_fault")) {
    const json& fault = body["page_fault"];
    const std::string at = where + ".page_fault";
    board::CheckKeys(fault, {"address", "write", "present", "user", "fetch"}, at);
    if (!fault.contains("address"))
      throw BoardError(at + ": \"address\" (the faulting address, for CR2) is missing");
    // Giving the vector next to page_fault is allowed as long as it agrees; any other number is
    // refused.
    if (body.contains("vector") && board::ToU64(body["vector"], where + ".vector") != x86::kPageFault) {
      throw BoardError(where + ": a page fault is vector 14");
    }
    if (body.contains("error_code")) {
      throw BoardError(where +
                       ": a page fault's error code is built from its write, present, user and fetch keys");
    }
    step->vector = x86::kPageFault;
    // The presence of cr2 is what makes Interrupt write CR2. A step that gives vector 14 by number
    // leaves it empty, and CR2 keeps its old value.
    step->cr2 = board::ToU64(fault["address"], at + ".address");
    // With present and write true the code is 0x1 | 0x2 = 0x3, a write to a present page. With no
    // flag set it stays 0, a supervisor read of a page that is not present.
    uint32_t code = 0;
    if (Flag(fault, "present", at)) code |= kPageFaultPresent;
    if (Flag(fault, "write", at)) code |= kPageFaultWrite;
    if (Flag(fault, "user", at)) code |= kPageFaultUser;
    if (Flag(fault, "fetch", at)) code |= kPageFaultFetch;
    step->errorCode = code;
    return;
  }
  if (!body.contains("vector")) throw BoardError(where + ": \"vector\" (0-255) or \"page_fault\" is missing");
  step->vector = static_cast<uint8_t>(board::ToUnsigned(body["vector"], kVectors - 1, where + ".vector"));
  const bool hasCode = body.contains("error_code");
  // The error code is part of the stack frame, so its presence has to match the vector: 13 without
  // error_code is refused here, and 3 with one is refused below. Where the vector has none,
  // errorCode stays empty rather than zero.
  if (CarriesErrorCode(step->vector) && !hasCode) {
    throw BoardError(where + ": vector " + std::to_string(step->vector) +
                     " carries an error code: \"error_code\" is missing");
  }
  if (!CarriesErrorCode(step->vector) && hasCode) {
    throw BoardError(where + ": vector " + std::to_string(step->vector) +
                     " carries no error code (only 8, 10-14 and 17 do)");
  }
  if (hasCode) {
    step->errorCode =
        static_cast<uint32_t>(board::ToUnsigned(body["error_code"], kMaxErrorCode, where + ".error_code"));
  }
}

void ParseMsr(const json& body, const std::string& where, InterruptStep* step) {
  board::CheckKeys(body, {"processor", "read", "write", "value"}, where);
  const bool read = body.contains("read");
  const bool write = body.contains("write");
  // Equality catches both bad cases at once: neither key given, and both given.
  if (read == write) throw BoardError(where + ": exactly one of \"read\" and \"write\" (the MSR number)");
  if (read && body.contains("value")) throw BoardError(where + ": a read takes no \"value\"");
  if (write && !body.contains("value")) throw BoardError(where + ": a write needs \"value\"");
  step->msrWrite = write;
  // The MSR number is the value of whichever key is there: {"write": 16, "value": 1} gives msr 16
  // and msrValue 1.
  step->msr =
      static_cast<uint32_t>(board::ToUnsigned(body[write ? "write" : "read"], kMaxMsr, where + ".msr"));
  if (write) step->msrValue = board::ToU64(body["value"], where + ".value");
}

// The processor a step names, when the step can run there; else the status
// and the reason in `result`.
EFI_STATUS CheckProcessor(Machine& m, const InterruptStep& step, StepRecord* result) {
  // A step that names no processor means the boot processor, whichever index that is at the moment
  // of the run.
  const int index = step.processor.value_or(m.bsp_index());
  if (index >= m.processor_count()) {
    result->error = "no processor " + std::to_string(index) + " on this board (" +
                    std::to_string(m.processor_count()) + " processors)";
    return EFI_INVALID_PARAMETER;
  }
  if (index != m.bsp_index()) {
    // Steps run on the boot processor's context; the others come to run
    // driver code only once the multiprocessor start-up wakes them.
    result->error = "processor " + std::to_string(index) + " " +
                    (m.processor(index).state == RunState::kRunning ? "does not run the script's steps"
                                                                    : "has not started") +
                    ": only the boot processor (" + std::to_string(m.bsp_index()) +
                    ") runs until the multiprocessor start-up wakes the others";
    return EFI_NOT_READY;
  }
  return EFI_SUCCESS;
}

EFI_STATUS LoadIdt(const cpu::DescriptorTablePointer& idtr, StepRecord* result) {
  const uint64_t base = idtr.base;
  const uint16_t limit = idtr.limit;
  // Returning before the load leaves the processor's current IDTR as it was.
  if (base == 0) {
    result->error = "the driver's IDT is not built (its IDTR image is empty)";
    return EFI_NOT_READY;
  }
  cpu::LoadIdtr(&idtr);
  result->out = {{"base", board::Hex(base)}, {"limit", board::Hex(limit)}};
  return EFI_SUCCESS;
}

// The interrupted registers against those at the sentinel.
void Compare(const Machine::InterruptDelivery& d, StepRecord* result) {
  json changed = json::object();
  json unchanged = json::array();
  // Sorts a register by whether its value survived: equal values add just the name to unchanged,
  // while a difference records both values under changed.
  auto compare = [&](const char* name, uint64_t before, uint64_t after) {
    if (before == after) {
      unchanged.push_back(name);
    } else {
      changed[name] = {{"interrupted", board::Hex(before)}, {"at_sentinel", board::Hex(after)}};
    }
  };
  // Both sides are read through the same member pointer, so a name cannot be paired with the wrong
  // register.
  for (const RegisterName& r : InterruptedRegisterNames())
    compare(r.name, d.interrupted.*r.member, d.back.registers.*r.member);
  compare("rsp", d.interrupted.rsp, d.back.registers.rsp);
  compare("rip", d.interrupted.rip, d.back.registers.rip);
  result->out["changed"] = changed;
  result->out["unchanged"] = unchanged;
}

EFI_STATUS Interrupt(Machine& m, const InterruptStep& step, StepRecord* result) {
  // Taking the current processor, not the one in the step, lets the same code serve a step run on
  // an AP.
  Processor& p = m.CurrentProcessor();
  // A page fault leaves its address in CR2, as the processor does.
  if (step.cr2) p.system.cr2 = *step.cr2;
  // The delivery's index in the report's interrupts section, which also
  // tells of a handler path that never comes back.
  const size_t delivery = m.interrupt_deliveries().size();
  // Recorded before the delivery because a handler that halts the processor never returns here;
  // the record then still points to its entry. The size beforehand is the index that the new entry
  // will get.
  result->out["delivery"] = delivery;
  Machine::InterruptReturn back{};
  const bool delivered = m.DeliverInterrupt(p, step.vector, step.errorCode, step.registers, &back);
  result->out["delivered"] = delivered;
  // The message quotes the IDTR in force, which shows whether the table was never loaded or is too
  // short for the vector.
  if (!delivered) {
    result->error = "no present gate for vector " + std::to_string(step.vector) + " in the IDT at " +
                    board::Hex(p.system.idtr.base) + " (limit " + board::Hex(p.system.idtr.limit) + ")";
    return EFI_NOT_FOUND;
  }
  // Uses the index saved earlier rather than the last entry, so the comparison stays with this
  // delivery.
  Compare(m.interrupt_deliveries()[delivery], result);
  return EFI_SUCCESS;
}

EFI_STATUS Msr(const InterruptStep& step, StepRecord* result) {
  // Native code's own access, through the processor seam: an MSR the board
  // lacks raises #GP(0) there.
  if (step.msrWrite) {
    cpu::WriteMsr(step.msr, step.msrValue);
    return EFI_SUCCESS;
  }
  const uint64_t value = cpu::ReadMsr(step.msr);
  // Reached only when the read comes back, so a record without a value belongs to an access that
  // did not complete.
  result->out["value"] = board::Hex(value);
  return EFI_SUCCESS;
}

}  // namespace

// Callers need this test before ParseInterruptStep, whose last branch takes any kind it does not
// recognise for an MSR step.
bool IsInterruptStepKind(const std::string& kind) {
  return kind == kLoadIdtStep || kind == kInterruptStep || kind == kMsrStep;
}

emu::GeneralRegisters DefaultInterruptedRegisters() {
  emu::GeneralRegisters r{};
  const std::span<const RegisterName> names = InterruptedRegisterNames();
  // The first name gets 0x1111111111111111 and the tenth 0xAAAAAAAAAAAAAAAA. The pattern holds up
  // to the fifteenth, all F; a sixteenth would overflow 64 bits, so a longer list needs another
  // scheme.
  for (size_t i = 0; i < names.size(); ++i) r.*names[i].member = kNibbleRepeat * (i + 1);
  // RFLAGS, the last of the names, takes its own value instead of the pattern.
  r.rflags = kDefaultRflags;
  return r;
}

bool CarriesErrorCode(uint64_t vector) {
  switch (vector) {
    case x86::kDoubleFault:
    case x86::kInvalidTss:
    case x86::kSegmentNotPresent:
    case x86::kStackFault:
    case x86::kGeneralProtection:
    case x86::kPageFault:
    case x86::kAlignmentCheck:
      return true;
    default:
      return false;
  }
}

InterruptStep ParseInterruptStep(const std::string& kind, const json& body, const std::string& where) {
  if (!body.is_object()) throw BoardError(where + ": expected an object");
  InterruptStep step;
  // Read before the kind is looked at because all three kinds accept it; the key check of each
  // kind then refuses keys that belong to another.
  if (body.contains("processor")) step.processor = ParseProcessor(body, where);
  if (kind == kLoadIdtStep) {
    step.kind = InterruptStep::Kind::kLoadIdt;
    board::CheckKeys(body, {"processor"}, where);
  } else if (kind == kInterruptStep) {
    step.kind = InterruptStep::Kind::kInterrupt;
    ParseInterrupt(body, where, &step);
  } else {
    step.kind = InterruptStep::Kind::kMsr;
    ParseMsr(body, where, &step);
  }
  return step;
}

EFI_STATUS RunInterruptStep(Machine& machine, const InterruptStep& step,
                            const cpu::DescriptorTablePointer& driverIdtr, StepRecord* result) {
  // A refusal returns before the step has had any effect, with the reason already in the result.
  const EFI_STATUS refused = CheckProcessor(machine, step, result);
  if (EFI_ERROR(refused)) return refused;
  return RunInterruptStepHere(machine, step, driverIdtr, result);
}

// Ignores step.processor altogether, so a caller that needs a certain processor must already be
// running on it.
EFI_STATUS RunInterruptStepHere(Machine& machine, const InterruptStep& step,
                                const cpu::DescriptorTablePointer& driverIdtr, StepRecord* result) {
  switch (step.kind) {
    case InterruptStep::Kind::kLoadIdt:
      return LoadIdt(driverIdtr, result);
    case InterruptStep::Kind::kInterrupt:
      return Interrupt(machine, step, result);
    case InterruptStep::Kind::kMsr:
      return Msr(step, result);
  }
  // Reached only if kind holds none of the three enumerators.
  return EFI_UNSUPPORTED;
}

}  // namespace sim::scenario
