// Module state of the initialisation sequence that other subsystems read,
// zero at image load; below every subsystem, so that each can read it. The sequence's own copies of the
// firmware tables are mDriverTables (platform/firmware_tables.h).
#pragma once

#include "platform/efi/hob.h"
#include "platform/efi/protocols/cpu_info.h"
#include "platform/efi/system_table.h"
#include "platform/firmware_tables.h"

inline constexpr uint32_t kSetupDataSize = 406;

extern uint8_t mSetupData[kSetupDataSize];
extern bool mSetupValid;
extern bool mIsFamily15hModel6x;
extern EFI_HOB_GUID_TYPE* mCpuInfoHob;
extern uint8_t mHobProcessorCount;
extern EFI_PHYSICAL_ADDRESS mS3ResumeData;
// One 64-byte record per processor of the processor table (cpuinfo/), in
// boot-services pool; at first as many as the CPU_INFO_HOB counts.
extern CPU_INFO_RECORD* mCpuInfoRecords;
// The new handle the driver's protocols are installed on, null until the
// first installation creates it (the CPU architectural protocol; the MP
// services and processor-information protocols join it).
extern EFI_HANDLE mCpuDriverHandle;
