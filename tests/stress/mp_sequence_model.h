// What a running sequence knows: the booted driver and its protocol, the
// expected state of every slot, the requests made so far with what their
// procedures recorded, and the checks. Shared by the sequence runner, the
// invariant checks and the table of request kinds.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/system_table.h"
#include "sim/machine/machine.h"
#include "tests/stress/mp_sequence.h"

namespace mp_stress {

inline constexpr int kApicIds = 256;

// One dispatching call: what its procedure saw on each processor, and its
// event. Written by the procedures through the seam's atomics; the
// procedure's argument is the request itself, so a run with another
// request's argument is counted against that other request.
struct Request {
  uint32_t id = 0;
  const char* kind = "";
  uint64_t busyUs = 0;         // how long the procedure stays busy
  const uint32_t* slotOfApic;  // the expected WhoAmI answer, by APIC ID
  volatile uint32_t runs[kApicIds] = {};
  volatile uint32_t wrongWhoAmI = 0;   // runs whose WhoAmI was not their slot
  volatile uint32_t interruptsOn = 0;  // runs with interrupts enabled
  volatile uint32_t ended = 0;         // runs that have finished
  // Expectations, set by the BSP when the call returns.
  bool dispatched = false;             // the call handed the procedure out
  std::vector<uint8_t> expectedApics;  // the processors meant to run it
  EFI_EVENT event = nullptr;
  volatile uint32_t signals = 0;  // notifications of `event`
  uint32_t endedAtFirstSignal = 0;
  bool complete = false;  // every run ended and the event (if any) came
};

EFIAPI void StressProcedure(VOID* Argument);

// The expected situation of one slot when no request is outstanding on it.
struct SlotModel {
  uint8_t apicId = 0;
  int machineIndex = 0;
  bool parked = true;   // State 1, in the halt loop; else idle and awake
  bool enabled = true;  // mApEnabled
};

class Sequence {
 public:
  Sequence(const SequenceSetup& setup, const BoardShape& shape, sim::Machine& machine);

  // --- the protocol and the model ---
  EFI_MP_SERVICES_PROTOCOL* mp = nullptr;
  EFI_SYSTEM_TABLE* st = nullptr;
  sim::Machine& machine;
  const SequenceSetup setup;
  std::mt19937_64 rng;
  std::vector<SlotModel> slots;  // by slot index
  uint8_t bsp = 0;               // expected BspIndex
  uint32_t slotOfApic[kApicIds] = {};
  std::deque<Request> requests;
  int call = 0;
  std::string callName;

  // --- helpers for the request kinds ---
  uint8_t count() const { return static_cast<uint8_t>(slots.size()); }
  // A random slot other than the BSP's; only with count() > 1.
  uint8_t RandomAp();
  uint64_t RandomBusyUs();
  Request& NewRequest(const char* kind, bool withEvent);
  // True when the slot's Procedure is not 0 (read on the BSP, through the seam).
  bool SlotBusy(uint8_t index) const;
  bool AnyApBusy() const;
  // The request handed its procedure to `index`: expected on that AP, and
  // the AP parks after it.
  void ExpectOn(Request& r, uint8_t index);
  // A request refused as busy must have met a busy processor; one that was
  // accepted must report EFI_SUCCESS.
  void CheckBusyAnswer(EFI_STATUS status, bool wasBusy, Request* r);
  // Every slot's State and Procedure, for failure messages.
  std::string SlotStates() const;
  // Turns the BSP's interrupts on again as a caller would after SwitchBSP.
  void EnableInterrupts();

  // --- checks ---
  void Fail(const std::string& what);
  bool failed() const { return !failure.empty(); }
  std::string failure;

  // After every call: the table, the low memory, WhoAmI, the enabled
  // flags, the outstanding requests.
  void CheckAfterCall();
  // Waits (virtual time) until every outstanding request has completed and
  // the parked processors have reached the halt loop, then checks each
  // request's runs and signals.
  void DrainAndCheckRequests();

 private:
  void UpdateCompletion();
  bool Outstanding(uint8_t index) const;
  bool WaitUntil(uint64_t limitUs, bool (Sequence::*done)() const);
  bool AllComplete() const;
  bool Settled() const;
  void CheckTable();
  void CheckIdentity();
  void CheckEnabledFlags();
  void CheckRequest(const Request& r);
};

// The request kinds, a table: each row picks its arguments, makes one call
// and records what it expects. Rows for later requests are added here.
struct RequestKind {
  const char* name;
  int weight;
  bool (*eligible)(const Sequence&);
  void (*issue)(Sequence&);
};
const std::vector<RequestKind>& RequestKinds();

// A value in hexadecimal, for failure messages.
std::string Hex(uint64_t v);

}  // namespace mp_stress
