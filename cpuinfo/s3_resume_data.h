// The S3 resume page as the resume path outside the driver reads it: the
// IDT register image, the SMM base of every processor and 36 MSRs, packed
// little-endian in one page of ACPI NVS memory below 4 GB; its save list;
// and the "CpuS3Resume" variable and CMOS flag that announce it.
#pragma once

#include "mp/processor_table.h"
#include "mtrr/msr_snapshot.h"
#include "platform/cpu.h"
#include "platform/efi/guid.h"
#include "platform/efi/types.h"
#include "platform/efi/variable.h"
#include "platform/msr.h"

inline constexpr uint32_t kS3SmmBaseEntries = 16;
inline constexpr uint32_t kS3MsrEntries = 36;
inline constexpr uint32_t kS3PageSize = 0x1000;

struct __attribute__((packed)) S3_MSR_ENTRY {
  uint32_t Msr;
  uint64_t Value;
};

struct __attribute__((packed)) S3_RESUME_DATA {
  cpu::DescriptorTablePointer Idtr;     // limit, then base
  uint64_t SmmBase[kS3SmmBaseEntries];  // entry i: processor number i
  S3_MSR_ENTRY Msrs[kS3MsrEntries];     // entry k: save-list element k
};
static_assert(sizeof(S3_MSR_ENTRY) == 12, "12 bytes per MSR entry");
static_assert(__builtin_offsetof(S3_RESUME_DATA, Idtr) == 0x000 &&
                  __builtin_offsetof(S3_RESUME_DATA, SmmBase) == 0x00A &&
                  __builtin_offsetof(S3_RESUME_DATA, Msrs) == 0x08A && sizeof(S3_RESUME_DATA) == 0x23A,
              "the resume path's offsets");
static_assert(sizeof(S3_RESUME_DATA) <= kS3PageSize, "the data fits its page");
// Every processor the table can hold has its own SMM-base entry: the array
// ends where the MSR table begins, so a 17th processor would overwrite it.
static_assert(kMaxProcessors <= kS3SmmBaseEntries, "room for every processor's SMM base");

// MSRs of the save list that no other part of the driver names.
namespace s3_msr {
inline constexpr uint32_t kSmmAddress = 0xC0010112;
inline constexpr uint32_t kSmmMask = 0xC0010113;
inline constexpr uint32_t kIorrBase0 = sync_msr::kIorrBase0;
inline constexpr uint32_t kIorrMask0 = 0xC0010017;
inline constexpr uint32_t kIorrBase1 = 0xC0010018;
inline constexpr uint32_t kIorrMask1 = 0xC0010019;
inline constexpr uint32_t kSmiTriggerIo = 0xC0010056;
}  // namespace s3_msr

// The save list, in page order: the fixed ranges, the variable pairs, SMM
// address and mask, the IORRs, system configuration, the configuration
// window and the SMI trigger.
struct S3_SAVE_LIST {
  uint32_t Msr[kS3MsrEntries];
};
namespace s3_detail {
constexpr S3_SAVE_LIST BuildSaveList() {
  S3_SAVE_LIST list{};
  uint32_t k = 0;
  for (uint32_t fixed : msr::kFixedRangeMtrrs) list.Msr[k++] = fixed;
  for (uint32_t i = 0; i < sync_msr::kVariableMtrrRegisters; ++i)
    list.Msr[k++] = sync_msr::kVariableMtrrFirst + i;
  const uint32_t tail[] = {
      s3_msr::kSmmAddress,  s3_msr::kSmmMask,   s3_msr::kIorrBase0,   s3_msr::kIorrMask0,
      s3_msr::kIorrBase1,   s3_msr::kIorrMask1, msr::Syscfg::kNumber, msr::MmioConfigBase::kNumber,
      s3_msr::kSmiTriggerIo};
  for (uint32_t m : tail) list.Msr[k++] = m;
  return list;
}
}  // namespace s3_detail
inline constexpr S3_SAVE_LIST kS3SaveList = s3_detail::BuildSaveList();
// Entry 33 holds system configuration without the bits the handler sets
// while it reads the list.
inline constexpr uint32_t kS3SyscfgEntry = 33;
static_assert(kS3SaveList.Msr[kS3SyscfgEntry] == msr::Syscfg::kNumber &&
                  kS3SaveList.Msr[kS3MsrEntries - 1] != 0,
              "the save list is full, system configuration at entry 33");

// "CpuS3Resume": the page's 32-bit physical address, non-volatile with
// boot-service access.
inline constexpr CHAR16 kCpuS3ResumeName[] = u"CpuS3Resume";
inline constexpr EFI_GUID CPU_S3_RESUME_VENDOR_GUID = {
    0x30B98B95, 0xDFA3, 0x4501, {0xA3, 0xCE, 0xE3, 0x8C, 0x18, 0x63, 0x84, 0xA0}};
inline constexpr UINT32 kCpuS3ResumeAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr uint32_t kCpuS3ResumeDataSize = 4;
struct CPU_S3_RESUME_VARIABLE {
  uint8_t Bytes[kCpuS3ResumeDataSize];
};
// The variable's data for the page at `page` (below 4 GB): its low four
// bytes, least significant first.
constexpr CPU_S3_RESUME_VARIABLE CpuS3ResumeVariableData(EFI_PHYSICAL_ADDRESS page) {
  CPU_S3_RESUME_VARIABLE v{};
  for (uint32_t i = 0; i < kCpuS3ResumeDataSize; ++i)
    v.Bytes[i] = static_cast<uint8_t>(page >> (mtrr::kBitsPerByte * i));
  return v;
}

// The CMOS flag: bit 1 of byte 0x84 of the second bank, set when the page
// holds this boot's data.
inline constexpr uint8_t kS3CmosFlagByte = 0x84;
inline constexpr uint8_t kS3CmosFlagBit = 0x02;
