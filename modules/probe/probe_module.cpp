// The probe module: a small image of the project's own that exercises the
// firmware the way a driver does (task priorities and the notification
// order, events and event groups, a periodic timer, pool and page
// allocation, variables, protocol installation, location and notification,
// debug prints and a status code) and reports what it saw through debug
// prints, a variable and its own protocol.
#include "modules/probe/probe_protocol.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/event.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/debug_print.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/protocols/status_code.h"
#include "platform/efi/runtime_services.h"
#include "platform/efi/system_table.h"

namespace {

// Debug channel of the probe's prints.
constexpr UINT64 kProbeChannel = 0x40;
// The probe's progress code: a platform-specific operation of the host
// processor subclass.
constexpr EFI_STATUS_CODE_VALUE kProbeProgressCode =
    EFI_COMPUTING_UNIT_HOST_PROCESSOR | EFI_OEM_SPECIFIC | 0x50;

// The Setup variable the board may provide.
constexpr EFI_GUID kSetupVendor = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr CHAR16 kSetupName[] = u"Setup";
constexpr CHAR16 kResultName[] = u"ProbeResult";
// Boot-service access, non-volatile.
constexpr UINT32 kResultAttributes = 0x3;

// PCD token the probe reads.
constexpr UINTN kProbePcdToken = 5;

// Allocation sizes and the page limit.
constexpr UINTN kScratchPoolBytes = 100;
constexpr UINTN kKeptPoolBytes = 64;
constexpr EFI_PHYSICAL_ADDRESS kPageLimit = 0xFFFFFFFF;
constexpr UINT64 kPoolAlignment = 16;

// SetTimer counts in 100 ns units: a 1 ms period.
constexpr UINT64 kTimerPeriod = 10000;

// The notification order of the TPL check, by the events' tags.
constexpr UINT32 kTagCallback = 1;
constexpr UINT32 kTagNotify = 2;
constexpr UINT32 kOrderSlots = 4;

// The result variable: what the entry saw.
struct ProbeResult {
  UINT32 notifyOrder[kOrderSlots];  // tags in the order their notifications ran
  UINT32 immediateRuns;             // notifications that ran inside SignalEvent
  UINT32 poolOffset;                // pool address modulo 16
  UINT32 setupSize;                 // 0 when absent
  UINT32 pcdValue;
};

constinit EFI_SYSTEM_TABLE* gSt = nullptr;
constinit EFI_BOOT_SERVICES* gBs = nullptr;
constinit DEBUG_PRINT_PROTOCOL* gDebug = nullptr;

constinit ProbeResult gResult = {};
constinit UINT32 gOrderCount = 0;
constinit UINT32 gTimerTicks = 0;
constinit UINT32 gWatchedInstalls = 0;
constinit UINT32 gGroupSignals = 0;
constinit UINT32 gTagCallback = kTagCallback;
constinit UINT32 gTagNotify = kTagNotify;
constinit VOID* gWatchRegistration = nullptr;
constinit VOID* gKeptPool = nullptr;

void EFIAPI Print(const CHAR8* format, ...) {
  if (gDebug == nullptr) return;
  VA_LIST_MS arguments;
  VA_START_MS(arguments, format);
  gDebug->Print(kProbeChannel, format, arguments);
  VA_END_MS(arguments);
}

// --- the probe's protocol ---

EFI_STATUS EFIAPI ProbeAdd(UINT32 A, UINT32 B, UINT32* Sum) {
  if (Sum == nullptr) return EFI_INVALID_PARAMETER;
  *Sum = A + B;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeGetCounts(UINT32* TimerTicks, UINT32* WatchedInstalls, UINT32* GroupSignals) {
  if (TimerTicks == nullptr || WatchedInstalls == nullptr || GroupSignals == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *TimerTicks = gTimerTicks;
  *WatchedInstalls = gWatchedInstalls;
  *GroupSignals = gGroupSignals;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  return gBs->AllocatePool(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI ProbeFreePool(VOID* Buffer) {
  return gBs->FreePool(Buffer);
}

EFI_STATUS EFIAPI ProbeAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS* Memory) {
  return gBs->AllocatePages(Type, MemoryType, Pages, Memory);
}

constinit PROBE_PROTOCOL gProbeProtocol = {ProbeAdd, ProbeGetCounts, ProbeAllocatePool, ProbeFreePool,
                                           ProbeAllocatePages};

// --- notification functions ---

VOID EFIAPI RecordOrder(EFI_EVENT /*Event*/, VOID* Context) {
  if (gOrderCount < kOrderSlots) gResult.notifyOrder[gOrderCount] = *static_cast<UINT32*>(Context);
  ++gOrderCount;
}

VOID EFIAPI TimerTick(EFI_EVENT /*Event*/, VOID* /*Context*/) {
  ++gTimerTicks;
}

VOID EFIAPI WatchedInstalled(EFI_EVENT /*Event*/, VOID* /*Context*/) {
  VOID* interface = nullptr;
  // Each signal stands for one installation after the registration.
  if (EFI_ERROR(gBs->LocateProtocol(&PROBE_WATCHED_PROTOCOL_GUID, gWatchRegistration, &interface))) return;
  ++gWatchedInstalls;
  Print("probe: watched protocol installed (%d)\n", static_cast<int>(gWatchedInstalls));
}

VOID EFIAPI ReadyToBoot(EFI_EVENT /*Event*/, VOID* /*Context*/) {
  ++gGroupSignals;
  Print("probe: ready to boot, timer ticks %d\n", static_cast<int>(gTimerTicks));
}

VOID EFIAPI ExitBootServices(EFI_EVENT /*Event*/, VOID* /*Context*/) {
  Print("probe: exit boot services\n");
}

// --- the entry's checks ---

void CheckTaskPriorities() {
  EFI_EVENT callback = nullptr;
  EFI_EVENT notify = nullptr;
  gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordOrder, &gTagCallback, &callback);
  gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordOrder, &gTagNotify, &notify);
  // Signalled at TPL_NOTIFY, both wait; restored, the higher one runs first.
  EFI_TPL old = gBs->RaiseTPL(TPL_NOTIFY);
  gBs->SignalEvent(callback);
  gBs->SignalEvent(notify);
  const UINT32 ranWhileRaised = gOrderCount;
  gBs->RestoreTPL(old);
  Print("probe: %d ran while raised, order %d %d\n", static_cast<int>(ranWhileRaised),
        static_cast<int>(gResult.notifyOrder[0]), static_cast<int>(gResult.notifyOrder[1]));
  // Signalled below its TPL, a notification runs at once.
  const UINT32 before = gOrderCount;
  gBs->SignalEvent(callback);
  gResult.immediateRuns = gOrderCount - before;
  gBs->CloseEvent(callback);
  gBs->CloseEvent(notify);
}

void CheckAllocations() {
  VOID* scratch = nullptr;
  if (!EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, kScratchPoolBytes, &scratch))) {
    gResult.poolOffset = static_cast<UINT32>(reinterpret_cast<UINTN>(scratch) % kPoolAlignment);
    gBs->FreePool(scratch);
  }
  gBs->AllocatePool(EfiACPIMemoryNVS, kKeptPoolBytes, &gKeptPool);
  EFI_PHYSICAL_ADDRESS page = kPageLimit;
  EFI_STATUS s = gBs->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page);
  Print("probe: pool offset %d, page below limit %d\n", static_cast<int>(gResult.poolOffset),
        static_cast<int>(!EFI_ERROR(s) && page <= kPageLimit));
}

void CheckVariables() {
  UINTN size = 0;
  UINT32 attributes = 0;
  EFI_STATUS s = gSt->RuntimeServices->GetVariable(kSetupName, &kSetupVendor, &attributes, &size, nullptr);
  if (s == EFI_BUFFER_TOO_SMALL) {
    VOID* buffer = nullptr;
    if (!EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, size, &buffer))) {
      s = gSt->RuntimeServices->GetVariable(kSetupName, &kSetupVendor, &attributes, &size, buffer);
      if (!EFI_ERROR(s)) gResult.setupSize = static_cast<UINT32>(size);
      gBs->FreePool(buffer);
    }
  }
  if (gResult.setupSize != 0) {
    Print("probe: Setup has %d bytes\n", static_cast<int>(gResult.setupSize));
  } else {
    Print("probe: no Setup variable\n");
  }
}

void CheckProtocols() {
  EFI_HANDLE handle = nullptr;
  gBs->InstallProtocolInterface(&handle, &PROBE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gProbeProtocol);

  PCD_PROTOCOL* pcd = nullptr;
  if (!EFI_ERROR(gBs->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&pcd)))) {
    gResult.pcdValue = pcd->Get8(kProbePcdToken);
  }

  EFI_EVENT watch = nullptr;
  if (!EFI_ERROR(gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WatchedInstalled, nullptr, &watch))) {
    gBs->RegisterProtocolNotify(&PROBE_WATCHED_PROTOCOL_GUID, watch, &gWatchRegistration);
  }

  EFI_STATUS_CODE_RUNTIME_PROTOCOL* codes = nullptr;
  if (!EFI_ERROR(gBs->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr,
                                     reinterpret_cast<VOID**>(&codes)))) {
    codes->ReportStatusCode(EFI_PROGRESS_CODE, kProbeProgressCode, 0, nullptr, nullptr);
  }
}

void CreateLifecycleEvents() {
  EFI_EVENT event = nullptr;
  gBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBoot, nullptr, &EFI_EVENT_GROUP_READY_TO_BOOT,
                     &event);
  gBs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, ExitBootServices, nullptr, &event);
  EFI_EVENT timer = nullptr;
  if (!EFI_ERROR(gBs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TimerTick, nullptr, &timer))) {
    gBs->SetTimer(timer, TimerPeriodic, kTimerPeriod);
  }
}

}  // namespace

EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* SystemTable) {
  gSt = SystemTable;
  gBs = SystemTable->BootServices;
  gBs->LocateProtocol(&DEBUG_PRINT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&gDebug));
  Print("probe: entry\n");

  CheckTaskPriorities();
  CheckAllocations();
  CheckVariables();
  CheckProtocols();
  CreateLifecycleEvents();

  gSt->RuntimeServices->SetVariable(kResultName, &PROBE_VARIABLE_GUID, kResultAttributes, sizeof gResult,
                                    &gResult);
  Print("probe: done, PCD token 5 is %d\n", static_cast<int>(gResult.pcdValue));
  return EFI_SUCCESS;
}
