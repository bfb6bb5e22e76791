// The MP services stand-in: the wake (the driver's trampoline, entering a
// few bytes that set a stack and call this double's native idle loop), the
// idle loop's mailbox per processor, and the members. Blocking requests
// wait in one-microsecond stalls up to their timeout; non-blocking ones
// are watched by a periodic timer that signals the WaitEvent when every
// dispatched AP has finished.
#include "tests/scenario/mp_services_double.h"

#include <algorithm>
#include <cstring>

#include "platform/cpu.h"
#include "platform/efi/event.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/local_apic.h"
#include "sim/machine/machine.h"
#include "sim/memory/arena.h"
#include "tests/mp/ap_startup_rig.h"

namespace bootcpu_test {
namespace {

// Sizes every per-processor array and doubles as the "not found" result of NumberOf, since it is
// one past the highest valid number.
constexpr size_t kMaxCpus = 16;
// Timer periods count in units of 100 ns, so 10 of them match the one-microsecond stall of the
// blocking wait.
constexpr uint64_t kWatchPeriod100ns = 10;  // 1 us
// x86-64: mov rsp, imm64; mov rax, imm64; call rax.
constexpr uint8_t kMovRsp[] = {0x48, 0xBC};
constexpr uint8_t kMovRax[] = {0x48, 0xB8};
constexpr uint8_t kCallRax[] = {0xFF, 0xD0};
// The stack grows down from here towards the 22 bytes of code at the start of the page.
constexpr uint64_t kEntryStackOffset = 0xF00;  // 16-byte aligned, inside the entry's page

// A one-request slot per processor: a non-zero `procedure` means work is posted or running, and
// the processor itself clears it. The count in `finished` only grows during a run, so completion
// is judged against a target count, not a flag that would need resetting.
struct Mailbox {
  volatile uint64_t procedure;
  volatile uint64_t argument;
  volatile uint64_t finished;  // requests finished on this processor
  volatile uint32_t checkedIn;
};

// State of the non-blocking request being watched, kept outside the call because the timer checks
// it after the member has returned.
struct Watch {
  EFI_EVENT wait = nullptr;
  EFI_EVENT timer = nullptr;
  uint64_t pending = 0;  // bit per processor number
  uint64_t target[kMaxCpus] = {};
  BOOLEAN* finished = nullptr;
};

EFI_BOOT_SERVICES* gBs = nullptr;
uint32_t gApicIds[kMaxCpus];
size_t gCount = 0;
size_t gBsp = 0;
Mailbox gMail[kMaxCpus];
Watch gWatch;

// A processor's number is its position in the sorted list of APIC IDs.
size_t NumberOf(uint32_t apicId) {
  for (size_t n = 0; n < gCount; ++n) {
    if (gApicIds[n] == apicId) return n;
  }
  return kMaxCpus;
}

// Reads the APIC ID of the processor executing the call, so the same code gives a different answer
// on each one. The members use it to refuse callers other than the BSP.
size_t Me() {
  return NumberOf(chipset::apic::ApicId::Read().id());
}

[[noreturn]] void IdleLoop() {
  Mailbox& m = gMail[Me()];
  // Until this store the processor does not count as started: StartupAllAPs passes over it and
  // StartupThisAP answers EFI_NOT_STARTED.
  cpu::SharedStore32(&m.checkedIn, 1);
  for (;;) {
    const uint64_t procedure = cpu::SharedLoad64(&m.procedure);
    if (procedure == 0) {
      cpu::Pause();
      continue;
    }
    reinterpret_cast<EFI_AP_PROCEDURE>(procedure)(reinterpret_cast<VOID*>(cpu::SharedLoad64(&m.argument)));
    cpu::SharedStore64(&m.procedure, 0);
    cpu::SharedStore64(&m.finished, cpu::SharedLoad64(&m.finished) + 1);
  }
}

// Gives the entry code a plain function address to call; the same address is the key under which
// the module registers the native handler.
void NativeEntry() {
  IdleLoop();
}

// Moves the caller's cursor on, so successive calls lay out code back to back. The copy is by
// memcpy because the 64-bit operands fall on unaligned addresses.
void Put(uint8_t*& at, const uint8_t* bytes, size_t n) {
  std::memcpy(at, bytes, n);
  at += n;
}
void Put64(uint8_t*& at, uint64_t v) {
  std::memcpy(at, &v, sizeof v);
  at += sizeof v;
}

bool Idle(size_t n) {
  return cpu::SharedLoad32(&gMail[n].checkedIn) != 0 && cpu::SharedLoad64(&gMail[n].procedure) == 0;
}

// The argument is stored first because a non-zero procedure is what sets the processor going; in
// the other order it could run with the previous argument. The result is the count to wait for:
// with 4 requests finished, the target is 5.
uint64_t Dispatch(size_t n, EFI_AP_PROCEDURE procedure, VOID* argument) {
  const uint64_t before = cpu::SharedLoad64(&gMail[n].finished);
  cpu::SharedStore64(&gMail[n].argument, reinterpret_cast<uint64_t>(argument));
  cpu::SharedStore64(&gMail[n].procedure, reinterpret_cast<uint64_t>(procedure));
  return before + 1;
}

bool Done(size_t n, uint64_t target) {
  return cpu::SharedLoad64(&gMail[n].finished) >= target;
}

// Waits for every AP of `mask` to reach its target; false at the timeout
// (0: none).
bool WaitFor(uint64_t mask, const uint64_t* target, UINTN timeoutUs) {
  // Completion is tested before the timeout, so work that ends during the last stall still counts.
  // A timeout of 3 gives three stalls and four tests.
  for (UINTN waited = 0;; ++waited) {
    bool all = true;
    for (size_t n = 0; n < gCount; ++n) {
      if ((mask >> n & 1) != 0 && !Done(n, target[n])) all = false;
    }
    if (all) return true;
    if (timeoutUs != 0 && waited >= timeoutUs) return false;
    gBs->Stall(1);
  }
}

VOID EFIAPI WatchTick(EFI_EVENT, VOID*) {
  if (gWatch.pending == 0) return;
  for (size_t n = 0; n < gCount; ++n) {
    if ((gWatch.pending >> n & 1) != 0 && Done(n, gWatch.target[n])) gWatch.pending &= ~(uint64_t{1} << n);
  }
  if (gWatch.pending != 0) return;
  // The flag is set before the event is signalled, so whoever the event wakes already finds it
  // set. Cancelling the timer in between keeps the event from being signalled again for this
  // request.
  if (gWatch.finished != nullptr) *gWatch.finished = 1;
  gBs->SetTimer(gWatch.timer, TimerCancel, 0);
  gBs->SignalEvent(gWatch.wait);
}

void StartWatch(EFI_EVENT wait, uint64_t mask, const uint64_t* target, BOOLEAN* finished) {
  gWatch.wait = wait;
  gWatch.pending = mask;
  // The targets are copied because the caller's array is a local that is gone by the first tick.
  std::copy(target, target + kMaxCpus, gWatch.target);
  gWatch.finished = finished;
  // The timer event is created once and then reused; later requests only set it again.
  if (gWatch.timer == nullptr)
    gBs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WatchTick, nullptr, &gWatch.timer);
  gBs->SetTimer(gWatch.timer, TimerPeriodic, kWatchPeriod100ns);
}

EFI_STATUS EFIAPI StartupAllAPs(EFI_MP_SERVICES_PROTOCOL*, EFI_AP_PROCEDURE procedure, BOOLEAN single,
                                EFI_EVENT event, UINTN timeout, VOID* argument, UINTN** failed) {
  if (procedure == nullptr) return EFI_INVALID_PARAMETER;
  if (Me() != gBsp) return EFI_DEVICE_ERROR;
  if (failed != nullptr) *failed = nullptr;
  uint64_t mask = 0;
  uint64_t target[kMaxCpus] = {};
  for (size_t n = 0; n < gCount; ++n) {
    if (n == gBsp || cpu::SharedLoad32(&gMail[n].checkedIn) == 0) continue;
    // This pass only collects and checks. One busy AP refuses the request before anything has been
    // dispatched, so no partial start has to be undone.
    if (!Idle(n)) return EFI_NOT_READY;
    mask |= uint64_t{1} << n;
  }
  if (mask == 0) return EFI_NOT_STARTED;
  for (size_t n = 0; n < gCount; ++n) {
    if ((mask >> n & 1) == 0) continue;
    target[n] = Dispatch(n, procedure, argument);
    // With `single` set, the wait inside the loop makes one AP finish before the next is
    // dispatched.
    if (single && !WaitFor(uint64_t{1} << n, target, timeout)) break;
  }
  if (event != nullptr) {
    StartWatch(event, mask, target, nullptr);
    return EFI_SUCCESS;
  }
  if (WaitFor(mask, target, timeout)) return EFI_SUCCESS;
  if (failed != nullptr) {
    UINTN* list = nullptr;
    // The extra element leaves room for the end mark even if every slot were used. The list comes
    // from pool memory, and the caller has to free it.
    gBs->AllocatePool(EfiBootServicesData, sizeof(UINTN) * (kMaxCpus + 1), reinterpret_cast<VOID**>(&list));
    size_t k = 0;
    for (size_t n = 0; n < gCount; ++n) {
      if ((mask >> n & 1) != 0 && !Done(n, target[n])) list[k++] = n;
    }
    list[k] = END_OF_CPU_LIST;
    *failed = list;
  }
  // A timeout does not stop the AP. Its mailbox stays occupied, so later requests to it get
  // EFI_NOT_READY until the procedure returns.
  return EFI_TIMEOUT;
}

EFI_STATUS EFIAPI StartupThisAP(EFI_MP_SERVICES_PROTOCOL*, EFI_AP_PROCEDURE procedure, UINTN number,
                                EFI_EVENT event, UINTN timeout, VOID* argument, BOOLEAN* finished) {
  if (procedure == nullptr) return EFI_INVALID_PARAMETER;
  if (Me() != gBsp) return EFI_DEVICE_ERROR;
  // The range is checked before the number is used as an index into the mailboxes.
  if (number >= gCount || number == gBsp) return EFI_INVALID_PARAMETER;
  if (cpu::SharedLoad32(&gMail[number].checkedIn) == 0) return EFI_NOT_STARTED;
  if (!Idle(number)) return EFI_NOT_READY;
  if (finished != nullptr) *finished = 0;
  // WaitFor and StartWatch index targets by processor number, so a full array is needed even for
  // one AP.
  uint64_t target[kMaxCpus] = {};
  target[number] = Dispatch(number, procedure, argument);
  if (event != nullptr) {
    StartWatch(event, uint64_t{1} << number, target, finished);
    return EFI_SUCCESS;
  }
  const bool done = WaitFor(uint64_t{1} << number, target, timeout);
  if (finished != nullptr) *finished = done ? 1 : 0;
  return done ? EFI_SUCCESS : EFI_TIMEOUT;
}

EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL*, UINTN* all, UINTN* enabled) {
  if (Me() != gBsp) return EFI_DEVICE_ERROR;
  *all = gCount;
  *enabled = gCount;
  return EFI_SUCCESS;
}

// The location puts every processor in package 0 as its own core, with its number as the core and
// thread 0.
EFI_STATUS EFIAPI GetProcessorInfo(EFI_MP_SERVICES_PROTOCOL*, UINTN n, EFI_PROCESSOR_INFORMATION* info) {
  if (n >= gCount) return EFI_NOT_FOUND;
  *info = {gApicIds[n],
           PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT | (n == gBsp ? PROCESSOR_AS_BSP_BIT : 0u),
           {0, static_cast<UINT32>(n), 0}};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unsupported2(EFI_MP_SERVICES_PROTOCOL*, UINTN, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI EnableDisableAP(EFI_MP_SERVICES_PROTOCOL*, UINTN, BOOLEAN, UINT32*) {
  return EFI_UNSUPPORTED;
}

// Has no BSP check, unlike the dispatching members, so an AP procedure can ask for its own number.
EFI_STATUS EFIAPI WhoAmI(EFI_MP_SERVICES_PROTOCOL*, UINTN* number) {
  *number = Me();
  return EFI_SUCCESS;
}

EFI_MP_SERVICES_PROTOCOL gDouble = {.GetNumberOfProcessors = GetNumberOfProcessors,
                                    .GetProcessorInfo = GetProcessorInfo,
                                    .StartupAllAPs = StartupAllAPs,
                                    .StartupThisAP = StartupThisAP,
                                    .SwitchBSP = Unsupported2,
                                    .EnableDisableAP = EnableDisableAP,
                                    .WhoAmI = WhoAmI};

// The bytes the trampoline enters: a stack for the call, and the call into
// the native idle loop.
uint8_t* EntryCode() {
  auto* page = reinterpret_cast<uint8_t*>(sim::Arena::Get().AllocatePages(1, UINT32_MAX));
  uint8_t* at = page;
  Put(at, kMovRsp, sizeof kMovRsp);
  Put64(at, reinterpret_cast<uint64_t>(page) + kEntryStackOffset);
  Put(at, kMovRax, sizeof kMovRax);
  Put64(at, reinterpret_cast<uint64_t>(&NativeEntry));
  // The call pushes a return address that is never used, because the idle loop does not return; no
  // code needs to follow.
  Put(at, kCallRax, sizeof kCallRax);
  return page;
}

}  // namespace

EFI_STATUS EFIAPI MpServicesDoubleModule(EFI_HANDLE, EFI_SYSTEM_TABLE* st) {
  gBs = st->BootServices;
  // These globals outlive a single boot, so the watch and the mailboxes are cleared before any
  // processor can look at them.
  gWatch = Watch{};
  std::fill(std::begin(gMail), std::end(gMail), Mailbox{});
  sim::Machine& machine = sim::Machine::Current();
  gCount = static_cast<size_t>(machine.processor_count());
  for (size_t n = 0; n < gCount; ++n) gApicIds[n] = machine.processor(static_cast<int>(n)).apic_id();
  // Sorting makes the numbering independent of the order in which the machine lists its
  // processors. It must come before Me(), which searches this array.
  std::sort(gApicIds, gApicIds + gCount);
  gBsp = Me();
  gMail[gBsp].checkedIn = 1;
  // Registered before the wake, because a woken AP may reach this address at once.
  machine.RegisterNative(reinterpret_cast<uint64_t>(&NativeEntry),
                         [](const sim::NativeCall&) -> uint64_t { IdleLoop(); });
  // With one processor there is nobody to wake, and StartupAllAPs then answers EFI_NOT_STARTED.
  if (gCount > 1) {
    const mp_test::Rig rig = mp_test::BuildRig(machine, static_cast<int>(gCount));
    mp_test::FillMailbox(rig, EntryCode());
    mp_test::WakeAll();
  }
  EFI_HANDLE handle = nullptr;
  return gBs->InstallProtocolInterface(&handle, &EFI_MP_SERVICES_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                       &gDouble);
}

}  // namespace bootcpu_test
