// The script's named interrupt handlers and the store they write to.
#include "sim/scenario/test_handlers.h"

#include <cstring>

#include "sim/machine/machine.h"
#include "sim/machine/native_interrupt_handler.h"

namespace sim::scenario {

using run_record::ContextField;
using run_record::HandlerCall;
using run_record::kCountHandler;
using run_record::kRecordHandler;
using run_record::kSetRegisterHandler;

namespace {

// Gives the native interrupt handlers access to one store of calls, counts and register changes.
// An EFIAPI handler receives no object, so the handlers find the store through this pointer, which
// the constructor sets and the destructor clears. Each handler passes its vector and context
// record to a member that takes the lock, opens an entry with NewCall and fills it in. A register
// change has to be set for a vector before its interrupt arrives, or that call is only logged.
constinit TestHandlers* gActive = nullptr;

// The context is a union of pointers and this picks the x64 one. It still points to the caller's
// record, so a write through it changes that record.
EFI_SYSTEM_CONTEXT_X64* RecordOf(EFI_SYSTEM_CONTEXT context) {
  return context.SystemContextX64;
}

// With no active store the interrupt is ignored and the handler simply returns. The other two
// handlers do the same.
VOID EFIAPI RecordingHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext) {
  if (gActive != nullptr) gActive->Record(InterruptType, RecordOf(SystemContext));
}

VOID EFIAPI SetRegisterHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext) {
  if (gActive != nullptr) gActive->SetRegister(InterruptType, RecordOf(SystemContext));
}

VOID EFIAPI CountingHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext) {
  if (gActive != nullptr) gActive->Count(InterruptType, RecordOf(SystemContext));
}

struct NamedHandler {
  const char* name;
  EFI_CPU_INTERRUPT_HANDLER handler;
};
// Registration, ByName and NameOf all walk this table, so a new handler needs a function and a row
// here.
constexpr NamedHandler kHandlers[] = {
    {kRecordHandler, &RecordingHandler},
    {kSetRegisterHandler, &SetRegisterHandler},
    {kCountHandler, &CountingHandler},
};

uint64_t AddressOf(EFI_CPU_INTERRUPT_HANDLER handler) {
  return reinterpret_cast<uint64_t>(handler);
}

}  // namespace

// The store constructed last is the active one, even if an older one still exists.
TestHandlers::TestHandlers(Machine& machine) : machine_(machine) {
  gActive = this;
  for (const NamedHandler& h : kHandlers) RegisterNativeInterruptHandler(machine, h.handler);
}

TestHandlers::~TestHandlers() {
  // Clears the pointer only if it is still this store's, so destroying an older store leaves a
  // newer one active.
  if (gActive == this) gActive = nullptr;
}

TestHandlers* TestHandlers::Active() {
  return gActive;
}

EFI_CPU_INTERRUPT_HANDLER TestHandlers::ByName(const std::string& name) {
  for (const NamedHandler& h : kHandlers) {
    if (name == h.name) return h.handler;
  }
  return nullptr;
}

std::string TestHandlers::NameOf(uint64_t address) {
  for (const NamedHandler& h : kHandlers) {
    if (address == AddressOf(h.handler)) return h.name;
  }
  return "";
}

// Keeps the address of the field, not a copy, so the field must live as long as the change can be
// used. A second change for the same vector replaces the first.
void TestHandlers::SetChange(int64_t vector, const ContextField& field, uint64_t value) {
  std::lock_guard<std::mutex> lock(lock_);
  changes_[vector] = {&field, value};
}

// The caller must hold lock_, which is not recursive, so it is not taken here. The returned
// reference points into a vector and is good only until the next call is added, so it must be
// filled before the lock is released.
HandlerCall& TestHandlers::NewCall(const char* handler, int64_t vector, EFI_SYSTEM_CONTEXT_X64* context) {
  HandlerCall& call = calls_.emplace_back();
  call.handler = handler;
  call.vector = vector;
  const int processor = machine_.CurrentProcessor().index();
  call.processor = processor;
  call.contextAddress = reinterpret_cast<uint64_t>(context);
  // The delivery this call runs in: the processor's latest one that has not
  // come back yet. One that INIT abandoned never comes back, and the
  // processor runs outside it from its next start on.
  const auto& deliveries = machine_.interrupt_deliveries();
  // Searches from the newest entry down; three deliveries are visited as 2, 1, 0. With deliveries
  // 4 and 6 both open on this processor, a nested call belongs to 6, and once 6 has returned the
  // next one belongs to 4.
  for (size_t i = deliveries.size(); i-- > 0;) {
    const Machine::InterruptDelivery& d = deliveries[i];
    if (d.processor == processor && d.delivered && !d.returned && !d.abandonedByInit) {
      call.delivery = i;
      break;
    }
  }
  return call;
}

void TestHandlers::Record(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context) {
  std::lock_guard<std::mutex> lock(lock_);
  HandlerCall& call = NewCall(kRecordHandler, vector, context);
  EFI_SYSTEM_CONTEXT_X64 copy;
  // A full copy, so later changes to the live record do not alter what was logged.
  std::memcpy(&copy, context, sizeof copy);
  call.context = copy;
}

void TestHandlers::SetRegister(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context) {
  std::lock_guard<std::mutex> lock(lock_);
  HandlerCall& call = NewCall(kSetRegisterHandler, vector, context);
  auto change = changes_.find(vector);
  // Without a change for this vector the entry stays, but field, before and after are not filled
  // in.
  if (change == changes_.end()) return;
  const ContextField& field = *change->second.first;
  call.field = field.name;
  call.before = context->*field.member;
  context->*field.member = change->second.second;
  // Read back from the record rather than taken from the stored value, so the log shows what the
  // field really holds.
  call.after = context->*field.member;
}

void TestHandlers::Count(int64_t vector, EFI_SYSTEM_CONTEXT_X64* context) {
  std::lock_guard<std::mutex> lock(lock_);
  HandlerCall& call = NewCall(kCountHandler, vector, context);
  // A new vector starts from 0, so its first call is numbered 1. Processors share the count of a
  // vector.
  call.count = ++counts_[vector];
}

}  // namespace sim::scenario
