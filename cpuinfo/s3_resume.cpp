// The S3 resume page: reserved during start-up, filled at ready-to-boot
// with the IDT register image, every processor's SMM base and the save
// list's MSRs, then announced through "CpuS3Resume" and the CMOS flag.
#include "cpuinfo/s3_resume.h"

#include "cpuinfo/s3_resume_data.h"
#include "interrupts/idt.h"
#include "mp/processor_table.h"
#include "mtrr/msr_sync.h"
#include "platform/base/memory.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/firmware_tables.h"
#include "platform/msr.h"

namespace {

constexpr UINTN kS3Pages = 1;

// Entry i's address: packed, so not aligned for a 64-bit store.
VOID* SmmBaseEntry(S3_RESUME_DATA* page, UINTN i) {
  return reinterpret_cast<uint8_t*>(page) + __builtin_offsetof(S3_RESUME_DATA, SmmBase) +
         i * sizeof(uint64_t);
}

S3_RESUME_DATA* Page() {
  return reinterpret_cast<S3_RESUME_DATA*>(mS3ResumeData);
}

// The CMOS flag byte of the second bank with bit 1 set or cleared, its
// other bits as they were.
void WriteCmosFlag(bool set) {
  cpu::Out8(chipset::port::kCmosExtendedIndex, kS3CmosFlagByte);
  const uint8_t value = cpu::In8(chipset::port::kCmosExtendedData);
  cpu::Out8(chipset::port::kCmosExtendedData, set ? static_cast<uint8_t>(value | kS3CmosFlagBit)
                                                  : static_cast<uint8_t>(value & ~kS3CmosFlagBit));
}

// Entry i from processor number i, for every processor of the table, the
// boot processor's from its own MSR wherever its slot is; disabled
// processors are asked too (they still run procedures). An entry is zeroed
// before its processor is asked, so one that does not answer (its restart
// failed) leaves 0, never a stale base. Without the MP services only the
// boot processor's entry is written.
void RecordSmmBases(S3_RESUME_DATA* page) {
  const uint8_t bsp = mProcessorTable != nullptr ? BspIndexOf(mProcessorTable) : 0;
  VOID* interface = nullptr;
  if (!EFI_ERROR(
          mDriverTables.BootServices->LocateProtocol(&EFI_MP_SERVICES_PROTOCOL_GUID, nullptr, &interface))) {
    auto* mp = static_cast<EFI_MP_SERVICES_PROTOCOL*>(interface);
    UINTN count = 0, enabled = 0;
    if (!EFI_ERROR(mp->GetNumberOfProcessors(mp, &count, &enabled))) {
      for (UINTN i = 0; i < count && i < kS3SmmBaseEntries; ++i) {
        if (i == bsp) continue;
        page->SmmBase[i] = 0;
        mp->StartupThisAP(mp, &GetSmmBaseProcedure, i, nullptr, 0, SmmBaseEntry(page, i), nullptr);
      }
    }
  }
  if (bsp < kS3SmmBaseEntries) page->SmmBase[bsp] = msr::SmmBase::Read().value();
}

// The save list with the routing bits exposed while it is read; entry 33
// holds system configuration as it was before.
void RecordMsrs(S3_RESUME_DATA* page) {
  const msr::Syscfg kept = msr::Syscfg::Read();
  msr::Syscfg(kept).set_mtrr_fix_dram_en(true).set_mtrr_fix_dram_mod_en(true).Write();
  for (uint32_t k = 0; k < kS3MsrEntries; ++k) {
    const uint32_t number = kS3SaveList.Msr[k];
    page->Msrs[k].Msr = number;
    page->Msrs[k].Value = number == msr::Syscfg::kNumber ? kept.value() : cpu::ReadMsr(number);
  }
  kept.Write();
}

}  // namespace

// A failed allocation leaves mS3ResumeData 0: the ready-to-boot handler
// then writes no page, publishes no variable (it deletes one an earlier
// boot left) and clears the CMOS flag, so the resume path never follows an
// address that holds nothing of this boot.
void AllocateS3ResumePage() {
  mS3ResumeData = kHighestAddressBelow4Gb;
  if (EFI_ERROR(mDriverTables.BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, kS3Pages,
                                                          &mS3ResumeData)))
    mS3ResumeData = 0;
}

EFI_STATUS GetSmmBase(VOID* Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (msr::ApicBase::Read().bsp()) return EFI_SUCCESS;
  // The page's entries are packed at 8 n + 10: stored byte by byte.
  const uint64_t base = msr::SmmBase::Read().value();
  base::CopyBytes(Buffer, &base, sizeof base);
  return EFI_SUCCESS;
}

EFIAPI void GetSmmBaseProcedure(VOID* Buffer) {
  GetSmmBase(Buffer);
}

// The event is closed at the end, so the handler runs once per boot even
// when the boot manager signals ready-to-boot again for a later option.
EFIAPI VOID CpuReadyToBootHandler(EFI_EVENT Event, VOID*) {
  SyncMsrsToAllProcessors();
  S3_RESUME_DATA* page = Page();
  if (page == nullptr) {
    // An earlier boot's variable would still name that boot's page: it is
    // deleted (one that does not exist leaves EFI_NOT_FOUND, ignored).
    mDriverTables.RuntimeServices->SetVariable(kCpuS3ResumeName, &CPU_S3_RESUME_VENDOR_GUID,
                                               kCpuS3ResumeAttributes, 0, nullptr);
    WriteCmosFlag(false);
  } else {
    RecordSmmBases(page);
    page->Idtr = mIdtr;
    RecordMsrs(page);
    const CPU_S3_RESUME_VARIABLE data = CpuS3ResumeVariableData(mS3ResumeData);
    mDriverTables.RuntimeServices->SetVariable(kCpuS3ResumeName, &CPU_S3_RESUME_VENDOR_GUID,
                                               kCpuS3ResumeAttributes, sizeof data, &data);
    WriteCmosFlag(true);
  }
  mDriverTables.BootServices->CloseEvent(Event);
}
