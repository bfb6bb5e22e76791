// The MP services instance and its members that only read or write the
// MP services' own view: the counts, the processor information, the
// enabled flags and the caller's own number.
#include "mp/mp_services.h"

#include "platform/cpu.h"
#include "platform/local_apic.h"

namespace {

constexpr UINT32 kStatusBsp = PROCESSOR_AS_BSP_BIT | PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT;
constexpr UINT32 kStatusEnabledAp = PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT;
constexpr UINT32 kStatusDisabledAp = PROCESSOR_HEALTH_STATUS_BIT;

}  // namespace

constinit MP_SERVICES_INSTANCE mMpServices = {
    .Protocol =
        {
            .GetNumberOfProcessors = GetNumberOfProcessors,
            .GetProcessorInfo = GetProcessorInfo,
            .StartupAllAPs = StartupAllAPs,
            .StartupThisAP = StartupThisAP,
            .SwitchBSP = SwitchBSP,
            .EnableDisableAP = EnableDisableAP,
            .WhoAmI = WhoAmI,
        },
    .Table = nullptr,
};

bool IsApNumber(const PROCESSOR_TABLE* table, UINTN number) {
  return number < table->ProcessorCount && number != BspIndexOf(table);
}

// The boot processor counts as enabled whatever its flag says: its flag is
// never written while it holds the role (EnableDisableAP refuses the BSP's
// number), but a processor disabled as an AP keeps its 0 when a switch makes
// it the BSP, and GetProcessorInfo reports the BSP as enabled.
EFI_STATUS GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL*, UINTN* NumberOfProcessors,
                                 UINTN* NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr || NumberOfEnabledProcessors == nullptr) return EFI_INVALID_PARAMETER;
  const PROCESSOR_TABLE* table = mMpServices.Table;
  const uint8_t bsp = BspIndexOf(table);
  UINTN enabled = 0;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) enabled += (i == bsp || mApEnabled[i] == 1) ? 1 : 0;
  *NumberOfProcessors = table->ProcessorCount;
  *NumberOfEnabledProcessors = enabled;
  return EFI_SUCCESS;
}

// The location is not known to the table: package, core and thread are 0.
EFI_STATUS GetProcessorInfo(EFI_MP_SERVICES_PROTOCOL*, UINTN ProcessorNumber,
                            EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer) {
  const PROCESSOR_TABLE* table = mMpServices.Table;
  if (ProcessorNumber >= table->ProcessorCount || ProcessorInfoBuffer == nullptr)
    return EFI_INVALID_PARAMETER;
  ProcessorInfoBuffer->ProcessorId = cpu::SharedLoad32(&table->Slots[ProcessorNumber].ApicId);
  if (ProcessorNumber == BspIndexOf(table)) {
    ProcessorInfoBuffer->StatusFlag = kStatusBsp;
  } else {
    ProcessorInfoBuffer->StatusFlag = mApEnabled[ProcessorNumber] == 1 ? kStatusEnabledAp : kStatusDisabledAp;
  }
  ProcessorInfoBuffer->Location = {.Package = 0, .Core = 0, .Thread = 0};
  return EFI_SUCCESS;
}

// The flag is the MP services' view only: a disabled AP still runs the
// procedures StartupAllAPs and StartupThisAP hand it. HealthFlag is ignored.
EFI_STATUS EnableDisableAP(EFI_MP_SERVICES_PROTOCOL*, UINTN ProcessorNumber, BOOLEAN EnableAP, UINT32*) {
  if (!IsApNumber(mMpServices.Table, ProcessorNumber)) return EFI_INVALID_PARAMETER;
  mApEnabled[ProcessorNumber] = EnableAP ? 1 : 0;
  return EFI_SUCCESS;
}

EFI_STATUS WhoAmI(EFI_MP_SERVICES_PROTOCOL*, UINTN* ProcessorNumber) {
  if (ProcessorNumber == nullptr) return EFI_INVALID_PARAMETER;
  const PROCESSOR_TABLE* table = mMpServices.Table;
  const uint8_t own = SlotOfApicId(table, chipset::apic::ApicId::Read().id());
  if (own == kNoSlotIndex) return EFI_UNSUPPORTED;
  *ProcessorNumber = own;
  return EFI_SUCCESS;
}
