// The application processors' machine code as the C++ side sees it: the
// trampoline copied to low memory with its entry-address slot and length,
// the two entry routines, the halt loop, and the checks that the constants
// the machine code uses are the ones the rest of the driver defines.
#pragma once

#include "interrupts/gdt.h"
#include "mp/processor_table.h"
#include "mp/x64/ap_layout.h"
#include "platform/chipset.h"
#include "platform/control_registers.h"
#include "platform/msr.h"

extern "C" {
// mp/x64/ap_trampoline.S: ApTrampolineLength bytes from ApTrampoline; the
// 64-bit entry address goes into its last eight bytes (ApTrampolineEntry).
extern const uint8_t ApTrampoline[];
extern const uint8_t ApTrampolineJumpTo32[];
extern const uint8_t ApTrampolineJumpTo64[];
extern const uint8_t ApTrampolineEntry[];
extern const uint8_t ApTrampolineEnd[];
extern const uint32_t ApTrampolineLength;
// mp/x64/ap_entry.S
extern const uint8_t ApInitialEntry[];
extern const uint8_t ApRestartEntry[];
extern const uint8_t ApHaltLoop[];
extern const uint8_t ApHaltLoopEnd[];
}

// Physical addresses of the start-up.
inline constexpr uint64_t kApMailboxAddress = 0;
inline constexpr uint64_t kApTrampolineAddress = AP_TRAMPOLINE_BASE;
inline constexpr uint8_t kApStartupVector = AP_STARTUP_VECTOR;
// Where the trampoline's copy keeps the 64-bit entry address.
inline constexpr uint64_t kApTrampolineEntrySlot =
    AP_TRAMPOLINE_BASE + AP_TRAMPOLINE_LENGTH - AP_TRAMPOLINE_ENTRY_BYTES;

// The temporary GDT: 6-byte pseudo-descriptor (limit, 32-bit base) as a
// 64-bit value, and the descriptors at the selectors the trampoline uses.
inline constexpr uint64_t kApTemporaryGdtLimit = AP_MAILBOX_TEMPORARY_GDT_ENTRIES * sizeof(uint64_t) - 1;
inline constexpr uint32_t kApTemporaryGdtrBaseShift = 16;
inline constexpr uint64_t kApTemporaryGdtr =
    kApTemporaryGdtLimit | (uint64_t{AP_MAILBOX_TEMPORARY_GDT} << kApTemporaryGdtrBaseShift);
inline constexpr uint32_t kApGdtDescriptorBytes = sizeof(uint64_t);
inline constexpr uint32_t kApDataDescriptorIndex = AP_DATA_SELECTOR / kApGdtDescriptorBytes;
inline constexpr uint32_t kApCode32DescriptorIndex = AP_CODE32_SELECTOR / kApGdtDescriptorBytes;
inline constexpr uint32_t kApCode64DescriptorIndex = AP_CODE64_SELECTOR / kApGdtDescriptorBytes;

static_assert(kApTemporaryGdtr == 0x30003F, "temporary GDTR: limit 0x3F, base 0x30");
static_assert(AP_STARTUP_VECTOR << AP_STARTUP_VECTOR_SHIFT == AP_TRAMPOLINE_BASE,
              "a start-up IPI begins at vector x 4 KB");
static_assert(kApCode64DescriptorIndex < AP_MAILBOX_TEMPORARY_GDT_ENTRIES &&
                  kApDataDescriptorIndex < gdt::kEntries && kApCode64DescriptorIndex < gdt::kEntries,
              "the selectors lie inside both GDTs");
static_assert(gdt::kFlatData == 0x00CF93000000FFFF && gdt::kFlatCode32 == 0x00CF9B000000FFFF &&
                  gdt::kFlatCode64 == 0x00AF9B000000FFFF,
              "the temporary GDT's descriptors are the driver's flat ones");
static_assert(AP_CR0_PE == cr::Cr0().set_pe(true).value() && AP_CR0_PG == cr::Cr0().set_pg(true).value(),
              "CR0 bits");
static_assert(AP_CR4_PAE == cr::Cr4().set_pae(true).value() &&
                  AP_CR4_OSFXSR == cr::Cr4().set_osfxsr(true).value() &&
                  AP_CR4_OSXMMEXCPT == cr::Cr4().set_osxmmexcpt(true).value(),
              "CR4 bits");
static_assert(AP_MSR_EFER == msr::Efer::kNumber && AP_EFER_LME == msr::Efer().set_lme(true).value(),
              "EFER.LME");
static_assert(AP_LOCAL_APIC_ID_REGISTER == chipset::apic::kBase + chipset::apic::kId &&
                  AP_LOCAL_APIC_ID_SHIFT == chipset::apic::kIdShift,
              "local APIC ID register");
static_assert(AP_MAILBOX_SIZE <= AP_TRAMPOLINE_BASE, "the mailbox lies below the trampoline");
static_assert(AP_STACK_ALIGNMENT == 16 && AP_CALL_HOME_SPACE == 32, "the firmware calling convention");

// The idle loop the entry routines call (mp/ap_idle_loop.cpp).
extern "C" [[noreturn]] EFIAPI void ApIdleLoop(PROCESSOR_TABLE* Table, AP_SLOT* Slot, uint64_t SlotIndex);
