// The initialisation sequence, in its fixed order. Each part names what it
// does; the parts of the subsystems not built yet (lifecycle events,
// legacy region, notifications, the P-state refresh) take their places
// between these as they arrive.
//
// Of the sequence's own calls only the HOB list and the CPU_INFO_HOB are
// tested: every other status is ignored on purpose, and each place says
// what follows from a failure. A failed allocation never stops the
// sequence: it carries on with what could be prepared and returns
// EFI_SUCCESS, and no protocol member is left with a null table behind it
// (an error return would unload an image whose 8259 protocol and events
// stay installed).
#include "core/cpu_info_hob.h"
#include "core/driver_entry.h"
#include "core/late_msr_settings.h"
#include "core/lifecycle_events.h"
#include "core/protocol_notifications.h"
#include "core/setup_cpu_features.h"
#include "core/setup_variable.h"
#include "cpuinfo/cpu_info.h"
#include "cpuinfo/cpu_info_records.h"
#include "cpuinfo/pstate_figures.h"
#include "cpuinfo/pstate_refresh.h"
#include "cpuinfo/s3_resume.h"
#include "cpuinfo/tsc_timing.h"
#include "interrupts/cpu_arch.h"
#include "interrupts/default_exception_handler.h"
#include "interrupts/gdt.h"
#include "interrupts/idt.h"
#include "lib/diagnostics.h"
#include "mp/dispatch.h"
#include "mp/mp_services.h"
#include "mp/startup.h"
#include "mp/startup_fault_handler.h"
#include "mtrr/legacy_region.h"
#include "mtrr/memory_attributes.h"
#include "platform/acpi_nvs.h"
#include "platform/driver_state.h"
#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"
#include "platform/firmware_tables.h"
#include "platform/hob_walk.h"
#include "platform/msr.h"
#include "platform/processor_family.h"

namespace {

// Setup byte 0x56: 0 on family 15h models 60h-6Fh, 1 on any other
// processor; written back only when it changes.
void UpdateSetupFamilyByte() {
  if (!mSetupValid) return;
  const uint8_t wanted = mIsFamily15hModel6x ? 0 : 1;
  if (mSetupData[setup::kCpuFamily17h] == wanted) return;
  mSetupData[setup::kCpuFamily17h] = wanted;
  WriteSetupBack();
}

// The boot processor's GDT. The copy is loaded only where loading it alone
// (LGDT, no segment reload) is safe:
// - without ACPI NVS pool for the copy, a copy in boot-services pool serves
//   (where the firmware's own GDT usually lives; it lasts until the
//   operating system loads its own): the application processors' entry
//   loads its data segments with the template's selectors, so handing them
//   the firmware's GDT would fault them there. Only when neither copy can
//   be made (no base: loading it would point the GDTR at address 0) does
//   the firmware's GDT stay, and the application processors' start-up with
//   it;
// - the segment registers keep the firmware's selectors, so the copy must
//   hold a 64-bit code descriptor at the running CS; any other CS would
//   fault at the next far transfer through the copy (an interrupt's IRETQ
//   reloads CS from it). The data selectors are not checked: the template
//   holds a flat data descriptor right below each code descriptor (0x30
//   below 0x38), where a firmware running at 0x38 keeps its data.
// Otherwise the firmware's GDT stays loaded (a copy that was made stays
// allocated, unused), and mGdtr takes the GDTR the boot processor runs
// with, since the application processors' start-up reads the GDT back from
// there.
void LoadGdtCopy() {
  uint64_t copy = CopyToAcpiNvs(GdtTemplate, gdt::kTemplateSize);
  if (copy == 0) copy = CopyToPool(EfiBootServicesData, GdtTemplate, gdt::kTemplateSize);
  if (copy == 0 || !GdtTemplateHasLongModeCodeAt(cpu::ReadCs())) {
    cpu::StoreGdtr(&mGdtr);
    return;
  }
  mGdtr = {.limit = gdt::kLimit, .base = copy};
  cpu::LoadGdtr(&mGdtr);
}

// Slot 13 emptied directly, so that RegisterInterruptHandler can fill it
// (there is no slot when the handler table could not be allocated).
void EmptyGeneralProtectionSlot() {
  if (mInterruptHandlers != nullptr) mInterruptHandlers[EXCEPT_X64_GP_FAULT] = nullptr;
}

// The end of the family-17h sequence: record 0's figures after the
// P-state registers may have been rewritten. The figures are computed
// whether or not there is a record 0 (the record array's allocation may
// have failed): the module's P-state figures are refreshed and the
// routine's debug lines and stops happen either way.
void UpdateRecordZeroFigures() {
  const bool hasRecordZero = mCpuInfoRecords != nullptr && mCpuInfoRecordCount != 0;
  const uint32_t tscMhz = TscMhzFromPeriod(MeasureTimerPeriod());
  if (hasRecordZero) mCpuInfoRecords[0].TscFrequencyMhz = tscMhz;
  if (!mHasHardwarePstates) return;
  uint64_t power = 0;
  F17RnGetPstateFrequency(&mPstateFrequencyMhz, &mPstateVoltageUv, &power);
  if (hasRecordZero) mCpuInfoRecords[0].PstateFrequencyMhz = static_cast<uint32_t>(mPstateFrequencyMhz);
}

}  // namespace

EFI_STATUS InitializeCpuDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // The sequence's firmware tables (kept if already recorded), then the
  // progress code, whose status nobody needs.
  if (mDriverTables.SystemTable == nullptr) RecordFirmwareTables(&mDriverTables, ImageHandle, SystemTable);
  ReportProgressCode();
  // "Setup": a failed read only leaves mSetupValid false.
  ReadSetup();
  // The HOB list: without it there is nothing to configure from. This one
  // lookup serves the whole sequence, the boot mode at its end included: a
  // second lookup that failed there would return an error after the
  // protocols and events already point into this image, which the
  // dispatcher may then unload. So the sequence returns
  // EFI_INVALID_PARAMETER only from here, before anything is published.
  void* const hobList = GetHobList(SystemTable);
  if (hobList == nullptr) return EFI_INVALID_PARAMETER;
  mIsFamily15hModel6x = IsFamily15hModel6x();
  // The P-state limit into Setup byte 0x4E; a failed write-back leaves the
  // stored byte as it was.
  if (mSetupValid) {
    mSetupData[setup::kPstateLimit] = static_cast<uint8_t>(msr::PstateCurrentLimit::Read().pstate_max_val());
    WriteSetupBack();
  }
  // Hardware configuration bit 24 on the boot processor.
  msr::Hwcr::Read().set_tsc_frequency_select(true).Write();
  // The CPU_INFO_HOB and its processor count.
  mCpuInfoHob = FindCpuInfoHob(hobList);
  if (mCpuInfoHob == nullptr) return EFI_NOT_FOUND;
  mHobProcessorCount = CpuInfoHobData(mCpuInfoHob)[cpu_info_hob::kProcessorCount];
  // The P-state figures the records carry, on the boot processor, each
  // family in its own order around the Setup family byte. The family-15h
  // boosted-state count is read whether or not the figures are computed.
  mHasHardwarePstates = HasHardwarePstates();
  if (mIsFamily15hModel6x) {
    mBoostStateCount = ReadBoostStateCount();
    if (mHasHardwarePstates)
      GetFamily15hPstateFigures(mBoostStateCount, &mPstateFrequencyMhz, &mPstateVoltageMv);
    UpdateSetupFamilyByte();
  } else {
    UpdateSetupFamilyByte();
    uint64_t power = 0;
    if (mHasHardwarePstates) F17RnGetPstateFrequency(&mPstateFrequencyMhz, &mPstateVoltageUv, &power);
  }
  // Handler table, stubs, entry copy and IDT; loaded later, processor by
  // processor. The status is ignored: a failed allocation stops
  // InitializeIdt with mInterruptHandlers or mIdtr still empty, and the
  // vector-13 registrations below then answer EFI_NOT_READY.
  InitializeIdt();
  LoadGdtCopy();
  // The processor records, as many as the HOB counts, cleared. A failed
  // allocation leaves mCpuInfoRecords null; the array is checked against
  // the processor table before the collection.
  AllocateCpuInfoRecords(mHobProcessorCount);
  // Vector 13: the start-up's fault handler while the application
  // processors are started and first dispatched.
  EmptyGeneralProtectionSlot();
  mCpuArch.RegisterInterruptHandler(&mCpuArch, EXCEPT_X64_GP_FAULT, StartupFaultHandler);
  // The application processors woken into the processor table, which is
  // never null afterwards (without memory it holds the boot processor
  // alone), and parked. The MP services serve that table from here on.
  BuildProcessorTable();
  // The instance keeps its own copy of the pointer beside mProcessorTable:
  // its published layout carries the table after the members, and the
  // members read it from there.
  mMpServices.Table = mProcessorTable;
  ParkAllAps();
  // The collection on every processor, the boot processor included: a
  // record for every slot of the table (sized by the table, whatever the
  // HOB counted), its blocks allocated here beforehand, and the IDT loaded
  // everywhere. The dispatch's result is not tested: a processor that does
  // not answer its restart keeps a cleared record.
  PrepareCpuInfoRecords(mProcessorTable->ProcessorCount);
  RunOnAllProcessors(mProcessorTable, true, true, &CollectProcessorInfo, 0);
  // Vector 13 back to the default handler. Without a handler table the
  // registration answers EFI_NOT_READY and nothing is registered.
  EmptyGeneralProtectionSlot();
  mCpuArch.RegisterInterruptHandler(&mCpuArch, EXCEPT_X64_GP_FAULT, DefaultExceptionHandler);
  // "SetupCpuFeatures": the platform pages do without it when the write
  // fails.
  PublishSetupCpuFeatures(mCpuInfoHob);
  // The S3 resume page, below 4 GB; without one mS3ResumeData is 0 and
  // ready-to-boot publishes no resume data.
  AllocateS3ResumePage();
  // Exit boot services, ready to boot and legacy boot.
  CreateLifecycleEvents();
  // The CPU architectural protocol's memory-attribute member lives in the
  // MTRR layer, above the one that holds the instance: it is connected here.
  mCpuArch.SetMemoryAttributes = SetMemoryAttributes;
  // The protocols, on one new handle. A failed installation leaves the
  // services unreachable; the sequence still succeeds.
  mDriverTables.BootServices->InstallMultipleProtocolInterfaces(
      &mCpuDriverHandle, &EFI_CPU_ARCH_PROTOCOL_GUID, &mCpuArch, &EFI_MP_SERVICES_PROTOCOL_GUID,
      &mMpServices.Protocol, &CPU_INFO_PROTOCOL_GUID, &mCpuInfo, nullptr);
  // The BIOS area as a write-protected shadow, when Setup asks for it.
  ProtectLegacyRegion();
  // The late MSR settings on every processor. The dispatch's result is not
  // tested: a processor that does not answer its restart stays parked with
  // the settings it had.
  RunOnAllProcessors(mProcessorTable, true, true, &ApplyLateMsrSettings, 0);
  // A flash-update boot: every processor's SMM base reset.
  if (BootModeOf(hobList) == BOOT_ON_FLASH_UPDATE)
    RunOnAllProcessors(mProcessorTable, true, true, &ResetSmmBase, 0);
  // The notifications of the platform's power protocols.
  RegisterProtocolNotifications();
  if (mIsFamily15hModel6x) return EFI_SUCCESS;
  // Family 17h: P-state 0 refreshed on every processor when the platform
  // asks for it; then record 0's counter frequency (the boot processor's,
  // measured now) and, with hardware P-states, its P-state frequency
  // computed afresh (computed even without a record 0, stored only into
  // one that exists).
  RefreshPstate0OnAllProcessors();
  UpdateRecordZeroFigures();
  return EFI_SUCCESS;
}
