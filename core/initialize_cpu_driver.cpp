// The initialisation sequence, in its fixed order. Each step names what it
// does; the steps of the subsystems not built yet (P-state figures,
// application processors, lifecycle events, the MP services and
// processor-information protocols, legacy region, late MSR settings,
// notifications) take their places between these as they arrive.
#include "core/acpi_nvs.h"
#include "core/cpu_info_hob.h"
#include "core/driver_entry.h"
#include "core/driver_state.h"
#include "core/processor_family.h"
#include "core/setup_cpu_features.h"
#include "core/setup_variable.h"
#include "interrupts/cpu_arch.h"
#include "interrupts/default_exception_handler.h"
#include "interrupts/gdt.h"
#include "interrupts/idt.h"
#include "lib/diagnostics.h"
#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"
#include "platform/msr.h"

namespace {

// The S3 resume page: one page of ACPI NVS memory below 4 GB.
constexpr EFI_PHYSICAL_ADDRESS kS3PageCeiling = 0xFFFFFFFF;
constexpr UINTN kS3Pages = 1;

constexpr uint32_t kCpuInfoRecordSize = sizeof(CPU_INFO_RECORD);

void RecordDriverTables(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  if (mDriverTables.SystemTable != nullptr) return;
  mDriverTables.ImageHandle = imageHandle;
  mDriverTables.SystemTable = systemTable;
  mDriverTables.BootServices = systemTable->BootServices;
  mDriverTables.RuntimeServices = systemTable->RuntimeServices;
}

// Setup byte 0x56: 0 on family 15h models 60h-6Fh, 1 on any other
// processor; written back only when it changes.
void UpdateSetupFamilyByte() {
  if (!mSetupValid) return;
  const uint8_t wanted = mIsFamily15hModel6x ? 0 : 1;
  if (mSetupData[setup::kCpuFamily17h] == wanted) return;
  mSetupData[setup::kCpuFamily17h] = wanted;
  WriteSetupBack();
}

// Slot 13 emptied directly, so that RegisterInterruptHandler can fill it
// (there is no slot when the handler table could not be allocated).
void EmptyGeneralProtectionSlot() {
  if (mInterruptHandlers != nullptr) mInterruptHandlers[EXCEPT_X64_GP_FAULT] = nullptr;
}

}  // namespace

EFI_STATUS InitializeCpuDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // 1-2. Tables, then the progress code.
  RecordDriverTables(ImageHandle, SystemTable);
  ReportProgressCode();
  // 3. "Setup".
  ReadSetup();
  // 4. The HOB list.
  if (GetHobList(SystemTable) == nullptr) return EFI_INVALID_PARAMETER;
  // 5. The family.
  mIsFamily15hModel6x = IsFamily15hModel6x();
  // 6. The P-state limit into Setup byte 0x4E.
  if (mSetupValid) {
    mSetupData[setup::kPstateLimit] = static_cast<uint8_t>(msr::PstateCurrentLimit::Read().pstate_max_val());
    WriteSetupBack();
  }
  // 7. Hardware configuration bit 24 on the boot processor.
  msr::Hwcr::Read().set_tsc_frequency_select(true).Write();
  // 8. The CPU_INFO_HOB.
  mCpuInfoHob = FindCpuInfoHob(GetHobList(SystemTable));
  if (mCpuInfoHob == nullptr) return EFI_NOT_FOUND;
  mHobProcessorCount = CpuInfoHobData(mCpuInfoHob)[cpu_info_hob::kProcessorCount];
  // 10. The family's Setup byte.
  UpdateSetupFamilyByte();
  // 11. Handler table, stubs, entry copy and IDT; loaded later, processor by
  // processor.
  InitializeIdt();
  // 12. The GDT copy, loaded on the boot processor. The segment registers
  // keep their selectors: the copy has code and data at the firmware's.
  mGdtr = {gdt::kLimit, CopyToAcpiNvs(GdtTemplate, gdt::kTemplateSize)};
  cpu::LoadGdtr(&mGdtr);
  // 13. The processor records.
  VOID* records = nullptr;
  mDriverTables.BootServices->AllocatePool(EfiBootServicesData,
                                           uint32_t{mHobProcessorCount} * kCpuInfoRecordSize, &records);
  mCpuInfoRecords = static_cast<CPU_INFO_RECORD*>(records);
  // 14. Vector 13 emptied for the start-up's fault handler, which comes with
  // the application processors' start-up.
  EmptyGeneralProtectionSlot();
  // 18. Vector 13 back to the default handler.
  EmptyGeneralProtectionSlot();
  mCpuArch.RegisterInterruptHandler(&mCpuArch, EXCEPT_X64_GP_FAULT, DefaultExceptionHandler);
  // 19. "SetupCpuFeatures".
  PublishSetupCpuFeatures(mCpuInfoHob);
  // 20. The S3 resume page, below 4 GB.
  mS3ResumeData = kS3PageCeiling;
  mDriverTables.BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, kS3Pages, &mS3ResumeData);
  // 22. The protocols, on one new handle.
  mDriverTables.BootServices->InstallMultipleProtocolInterfaces(
      &mCpuDriverHandle, &EFI_CPU_ARCH_PROTOCOL_GUID, &mCpuArch, nullptr);
  // 25. The HOB list again, for the boot mode.
  if (GetHobList(SystemTable) == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}
