// The application processors' start-up trampoline: copied to physical
// 0x1000 for each wake and entered there by a start-up IPI with vector 1, it
// takes the processor from real mode through 32-bit protected mode into
// long mode on the boot processor's page tables and GDT.
#include "mp/x64/ap_layout.h"
#include "platform/asm.h"

// The address a label of the trampoline has once the trampoline is copied:
// a difference of two labels of this file, which needs no relocation (there
// are no 16-bit relocations, and 32-bit absolute ones would be truncated).
#define COPIED(label) (AP_TRAMPOLINE_BASE + (label) - ApTrampoline)

ASM_CODE_SECTION

// ApTrampoline
//
// Runs only as its copy at AP_TRAMPOLINE_BASE; the BSP stores the 64-bit
// entry routine's address into the copy's last eight bytes
// (ApTrampolineEntry, 0 in the image) and fills the mailbox at physical 0
// before the start-up IPI.
//
// Entry: the state INIT leaves, real mode at CS 0x0100, IP 0, DS base 0,
// interrupts disabled. Uses no stack and enables no interrupts.
// - Real mode: locked 8-bit increment of the started counter (mailbox
//    0x0C); LGDT (32-bit operand size) of the temporary GDT whose
//    pseudo-descriptor is at mailbox 0x28; CR0.PE set; far jump to the
//    32-bit code selector 0x10.
// - Protected mode: CR3 from the 32-bit value at mailbox 0x18; CR4.PAE
//    set; EFER.LME set by read, modify, write (EFER is 0 after INIT, so
//    EFER ends as LME alone: NXE stays clear); CR0.PG set; far jump to the
//    64-bit code selector 0x38.
// - Long mode: LGDT of the BSP's GDT from mailbox 0x00 (64-bit base); jump
//    to the address in ApTrampolineEntry. CS keeps selector 0x38; DS, ES
//    and SS keep their real-mode contents (base 0) for the entry routine to
//    reload.
// Registers changed: EAX/RAX, ECX, EDX, CR0, CR3, CR4, EFER, GDTR, CS.
// Writes: the started counter only.
//
// Page tables: CR3 must lie below 4 GB and its tables must map one to one
// physical 0x0000-0x1FFF, the BSP's GDT, the driver image, the processor
// table, its slots and APIC-ID entries, the AP stacks, the IDT descriptor,
// the halt loop and the local APIC. With EFER.NXE clear, bit 63 of a
// paging entry (execute-disable) is a reserved bit: an AP that walks an
// entry with it set takes a page fault before it has an IDT, which shuts
// the processor down. A firmware that runs its BSP with NXE set and marks
// pages execute-disable must keep that bit clear on every entry of the
// walks above.
ASM_ROUTINE(ApTrampoline)
  .code16
  lock incb AP_MAILBOX_STARTED
  lgdtl AP_MAILBOX_TEMPORARY_GDTR
  mov %cr0, %eax
  or $AP_CR0_PE, %al
  mov %eax, %cr0
ASM_LABEL(ApTrampolineJumpTo32)
  ljmpl $AP_CODE32_SELECTOR, $COPIED(protected_mode)

  .code32
protected_mode:
  mov AP_MAILBOX_CR3, %eax
  mov %eax, %cr3
  mov %cr4, %eax
  or $AP_CR4_PAE, %eax
  mov %eax, %cr4
  mov $AP_MSR_EFER, %ecx
  rdmsr
  or $AP_EFER_LME, %eax
  wrmsr
  mov %cr0, %eax
  or $AP_CR0_PG, %eax
  mov %eax, %cr0
ASM_LABEL(ApTrampolineJumpTo64)
  ljmp $AP_CODE64_SELECTOR, $COPIED(long_mode)

  .code64
long_mode:
  lgdt AP_MAILBOX_GDTR
  mov COPIED(ApTrampolineEntry), %rax
  jmp *%rax
ASM_LABEL(ApTrampolineEntry)
  .quad 0
ASM_LABEL(ApTrampolineEnd)
ASM_ROUTINE_END(ApTrampoline)

.if ApTrampolineEnd - ApTrampoline != AP_TRAMPOLINE_LENGTH
.error "the trampoline's length differs from AP_TRAMPOLINE_LENGTH"
.endif
.if ApTrampolineEnd - ApTrampolineEntry != AP_TRAMPOLINE_ENTRY_BYTES
.error "the entry address must be the trampoline's last eight bytes"
.endif

// The number of bytes of ApTrampoline, as a 32-bit value: what a wake
// saves, overwrites and restores at AP_TRAMPOLINE_BASE.
  .p2align 2
ASM_LABEL(ApTrampolineLength)
  .long ApTrampolineEnd - ApTrampoline
