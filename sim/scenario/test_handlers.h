// The named interrupt handlers a script registers through the CPU
// architectural protocol: "record" keeps a copy of the context record it
// receives, "set_register" changes one field of the record, "count" counts
// its calls per vector. They are native EFIAPI functions whose real
// addresses go into the driver's handler table; emulated code reaches them
// through the machine's native-call bridge.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/system_context.h"
#include "sim/run_record/handler_call.h"
#include "sim/run_record/register_names.h"

namespace sim {
class Machine;
}

namespace sim::scenario {

// The store the handlers write to. One is active at a time: the runner's,
// for the run of one scenario.
class TestHandlers {
 public:
  // Makes this store the active one and registers the handlers as natives
  // of `machine`.
  explicit TestHandlers(Machine& machine);
  ~TestHandlers();
  TestHandlers(const TestHandlers&) = delete;
  TestHandlers& operator=(const TestHandlers&) = delete;

  static TestHandlers* Active();
  // The handler of a name; null for a name no handler has.
  static EFI_CPU_INTERRUPT_HANDLER ByName(const std::string& name);
  // The name of a handler address; empty for none of these.
  static std::string NameOf(uint64_t address);

  // What "set_register" does for `vector`.
  void SetChange(int64_t vector, const run_record::ContextField& field, uint64_t value);

  const std::vector<run_record::HandlerCall>& calls() const { return calls_; }
  const std::map<int64_t, uint64_t>& counts() const { return counts_; }

  // Called by the handlers, on the processor that took the interrupt.
  void Record(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context);
  void SetRegister(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context);
  void Count(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context);

 private:
  run_record::HandlerCall& NewCall(const char* handler, int64_t vector, EFI_SYSTEM_CONTEXT_X64* context);

  Machine& machine_;
  std::mutex lock_;
  std::vector<run_record::HandlerCall> calls_;
  std::map<int64_t, uint64_t> counts_;
  std::map<int64_t, std::pair<const run_record::ContextField*, uint64_t>> changes_;
};

}  // namespace sim::scenario
