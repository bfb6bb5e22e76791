// The family-17h part of the collection: Setup options and the HOB entry.
#include "cpuinfo/family17h_options.h"

#include "cpuinfo/record_registers.h"
#include "platform/base/memory.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/cpu_info_hob.h"
#include "platform/local_apic.h"
#include "platform/setup_layout.h"

namespace {

// The entry's fields, by offset within its 31 bytes.
namespace entry {
constexpr uint32_t kMarker = 0;
constexpr uint32_t kSignature = 2;
constexpr uint32_t kFeatures = 6;
constexpr uint32_t kSteppingAndModel = 14;
constexpr uint32_t kZero32 = 18;
constexpr uint32_t kApicId = 22;
constexpr uint32_t kZero8 = 23;
constexpr uint32_t kApicVersion = 24;
constexpr uint8_t kMarkerValue = 1;
}  // namespace entry

constexpr uint32_t kFeaturesEcxShift = 32;

template <typename T>
void StoreAt(uint8_t* at, T value) {
  base::CopyBytes(at, &value, sizeof value);
}

}  // namespace

void ApplySetupProcessorOptions() {
  if (!mSetupValid) return;
  const bool virtualization = mSetupData[setup::kVirtualizationEnable] != 0;
  msr::VmCr::Read().set_svm_disable(!virtualization).set_lock(true).Write();
  if (mSetupData[setup::kNoExecuteEnable] == 0)
    msr::CpuidExtendedFeatures::Read().set_no_execute(false).Write();
}

// The HOB's builder sized it for the processors it counted; an entry that
// would reach past the HOB's length (more processors than it has room for)
// is skipped, so that no byte beyond the HOB is written. The APIC ID and
// version come from 32-bit reads of their registers, the only width the
// local APIC is documented to answer.
void WriteCpuInfoHobEntry(EFI_HOB_GUID_TYPE* hob, uint8_t index) {
  if (hob == nullptr) return;
  const uint32_t start =
      sizeof(EFI_HOB_GUID_TYPE) + cpu_info_hob::kFirstEntry + uint32_t{index} * cpu_info_hob::kEntryBytes;
  if (start + cpu_info_hob::kEntryBytes > hob->Header.HobLength) return;
  uint8_t* at = reinterpret_cast<uint8_t*>(hob) + start;
  const cpu::CpuidRegisters r = cpu::Cpuid(cpuid::kSignatureAndFeatures);
  at[entry::kMarker] = entry::kMarkerValue;
  StoreAt<uint32_t>(at + entry::kSignature, r.eax);
  StoreAt<uint64_t>(at + entry::kFeatures, (uint64_t{r.ecx} << kFeaturesEcxShift) | r.edx);
  StoreAt<uint32_t>(at + entry::kSteppingAndModel,
                    static_cast<uint32_t>(cpuid::SignatureEax(r.eax).stepping_and_model()));
  StoreAt<uint32_t>(at + entry::kZero32, 0);
  at[entry::kApicId] = static_cast<uint8_t>(chipset::apic::ApicId::Read().id());
  at[entry::kZero8] = 0;
  at[entry::kApicVersion] = static_cast<uint8_t>(chipset::apic::ApicVersion::Read().value());
}
