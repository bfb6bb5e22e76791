// The requests the test application makes of the driver's MP services in
// real firmware, each of a procedure that records, on every AP it runs on,
// the AP's APIC ID, its WhoAmI answer and where its stack is.
#include "mp/processor_table.h"
#include "mp/slot_assignment.h"
#include "platform/base/atomic.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/event.h"
#include "platform/efi/status.h"
#include "platform/local_apic.h"
#include "tests/image/efi_app/app.h"
#include "tests/image/efi_app/processors.h"

namespace app {

namespace {

// What one AP recorded in the procedure.
struct ApRecord {
  uint32_t apicId;  // from its local APIC
  EFI_STATUS whoAmIStatus;
  UINTN whoAmI;
  uint64_t frame;  // an address in its stack frame
};
struct ApRun {
  EFI_MP_SERVICES_PROTOCOL* services;
  volatile uint32_t count;
  ApRecord records[kMaxProcessors];
};

// The requests the stage makes, one after another, each with its own
// records: every AP at once; every AP one after another (each finished
// before the next is restarted); the last slot's AP alone, not blocking,
// its completion signalled through an event by the driver's completion
// watch.
enum class Request { kAllAtOnce, kAllOneAfterAnother, kLastApWithEvent };
struct RequestPlan {
  Request kind;
  const CHAR16* name;
};
constexpr RequestPlan kRequests[] = {
    {Request::kAllAtOnce, u"StartupAllAPs"},
    {Request::kAllOneAfterAnother, u"StartupAllAPs one after another"},
    {Request::kLastApWithEvent, u"StartupThisAP with an event"},
};
constexpr unsigned kRequestCount = sizeof kRequests / sizeof kRequests[0];
constinit ApRun gRuns[kRequestCount] = {};

// How long the stage waits for a request's event: 1000 checks 1 ms apart,
// far beyond the watch's period.
constexpr unsigned kEventChecks = 1000;
constexpr UINTN kEventCheckUs = 1000;

// Runs on each AP, on its own stack, with interrupts off: no boot service.
EFIAPI void RecordProcessor(VOID* argument) {
  auto* run = static_cast<ApRun*>(argument);
  const uint32_t index = base::AtomicRef<uint32_t>(&run->count).FetchAdd(1);
  if (index >= kMaxProcessors) return;
  ApRecord& record = run->records[index];
  record.apicId = chipset::apic::ApicId::Read().id();
  record.whoAmIStatus = run->services->WhoAmI(run->services, &record.whoAmI);
  record.frame = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
}

// The slot whose stack page holds `frame`, or ProcessorCount.
uint8_t StackSlotOf(const PROCESSOR_TABLE* table, uint64_t frame) {
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    const uint64_t top = table->Slots[i].StackTop;
    if (top != 0 && frame < top && frame >= top - kApStackBytes) return i;
  }
  return table->ProcessorCount;
}

void PrintRecord(EFI_SYSTEM_TABLE* st, const PROCESSOR_TABLE* table, const CHAR16* request,
                 const ApRecord& record) {
  PrintLine(st, u"AP record of ");
  Print(st, request);
  Print(st, u": APIC ID ");
  PrintNumber(st, record.apicId);
  Print(st, u", WhoAmI ");
  PrintNumber(st, record.whoAmI);
  Print(st, u" ");
  Print(st, StatusName(record.whoAmIStatus));
  const uint8_t stackSlot = StackSlotOf(table, record.frame);
  if (stackSlot < table->ProcessorCount) {
    Print(st, u", on the stack of slot ");
    PrintNumber(st, stackSlot);
  } else {
    Print(st, u", on no slot's stack: frame at ");
    PrintNumber(st, record.frame, NumberBase::kHex);
  }
  Print(st, u"\r\n");
}

// Makes one request of the MP services; `signalled` tells whether the
// request's event was seen signalled.
EFI_STATUS MakeRequest(EFI_BOOT_SERVICES* bs, const PROCESSOR_TABLE* table, Request kind, ApRun* run,
                       bool* signalled) {
  EFI_MP_SERVICES_PROTOCOL* services = run->services;
  switch (kind) {
    case Request::kAllAtOnce:
      return services->StartupAllAPs(services, RecordProcessor, false, nullptr, 0, run, nullptr);
    case Request::kAllOneAfterAnother:
      return services->StartupAllAPs(services, RecordProcessor, true, nullptr, 0, run, nullptr);
    case Request::kLastApWithEvent:
      break;
  }
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(bs->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &event))) return EFI_OUT_OF_RESOURCES;
  const UINTN last = table->ProcessorCount - 1u;
  const EFI_STATUS status = services->StartupThisAP(services, RecordProcessor, last, event, 0, run, nullptr);
  for (unsigned i = 0; i < kEventChecks && !*signalled; ++i) {
    if (bs->CheckEvent(event) == EFI_SUCCESS)
      *signalled = true;
    else
      bs->Stall(kEventCheckUs);
  }
  bs->CloseEvent(event);
  return status;
}

}  // namespace

void RunApRequests(EFI_SYSTEM_TABLE* st, const PROCESSOR_TABLE* table, EFI_MP_SERVICES_PROTOCOL* services) {
  for (unsigned r = 0; r < kRequestCount; ++r) {
    ApRun& run = gRuns[r];
    run.services = services;
    bool signalled = false;
    const EFI_STATUS status = MakeRequest(st->BootServices, table, kRequests[r].kind, &run, &signalled);
    const uint32_t count = base::AtomicRef<uint32_t>(&run.count).LoadAcquire();
    PrintLine(st, kRequests[r].name);
    Print(st, u" returned ");
    Print(st, StatusName(status));
    Print(st, u", ");
    PrintNumber(st, count);
    Print(st, u" records");
    if (kRequests[r].kind == Request::kLastApWithEvent)
      Print(st, signalled ? u", the event signalled" : u", the event NOT signalled");
    Print(st, u"\r\n");
    for (uint32_t i = 0; i < count && i < kMaxProcessors; ++i)
      PrintRecord(st, table, kRequests[r].name, run.records[i]);
  }
}

}  // namespace app
