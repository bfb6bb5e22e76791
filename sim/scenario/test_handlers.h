// The named interrupt handlers a script registers through the CPU
// architectural protocol: "record" keeps a copy of the context record it
// receives, "set_register" changes one field of the record, "count" counts
// its calls per vector. They are native EFIAPI functions whose real
// addresses go into the driver's handler table; emulated code reaches them
// through the machine's native-call bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/system_context.h"

namespace sim {
class Machine;
}

namespace sim::scenario {

// The handlers' names as a script gives them.
inline constexpr char kRecordHandler[] = "record";
inline constexpr char kSetRegisterHandler[] = "set_register";
inline constexpr char kCountHandler[] = "count";

// The 64-bit scalar fields of the context record, by their published names
// (the Gdtr and Idtr images and the FXSAVE image are not among them).
struct ContextField {
  const char* name;
  UINT64 EFI_SYSTEM_CONTEXT_X64::*member;
};
std::span<const ContextField> ContextFields();
const ContextField* ContextFieldByName(const std::string& name);

// One call of a test handler.
struct HandlerCall {
  std::string handler;  // kRecordHandler, ...
  int64_t vector = 0;
  int processor = -1;
  // The machine's interrupt delivery the call ran in (its index), if any.
  std::optional<size_t> delivery;
  uint64_t contextAddress = 0;
  std::optional<EFI_SYSTEM_CONTEXT_X64> context;  // "record": the record as received
  std::string field;                              // "set_register": the field, its value before and after
  uint64_t before = 0, after = 0;
  uint64_t count = 0;  // "count": this vector's calls so far, this one included
};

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
  void SetChange(int64_t vector, const ContextField& field, uint64_t value);

  const std::vector<HandlerCall>& calls() const { return calls_; }
  const std::map<int64_t, uint64_t>& counts() const { return counts_; }

  // Called by the handlers, on the processor that took the interrupt.
  void Record(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context);
  void SetRegister(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context);
  void Count(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context);

 private:
  HandlerCall& NewCall(const char* handler, int64_t vector, EFI_SYSTEM_CONTEXT_X64* context);

  Machine& machine_;
  std::mutex lock_;
  std::vector<HandlerCall> calls_;
  std::map<int64_t, uint64_t> counts_;
  std::map<int64_t, std::pair<const ContextField*, uint64_t>> changes_;
};

}  // namespace sim::scenario
