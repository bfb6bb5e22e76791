// The application processors' 64-bit entry routines, reached from the
// start-up trampoline: the first start, which reports the processor's APIC
// ID and learns its slot, and the restart of a parked processor. Both end
// in the compiled idle loop. The halt loop stands at the end.
#include "mp/x64/ap_layout.h"
#include "platform/asm.h"

ASM_CODE_SECTION

// ApInitialEntry
//
// Entry: from the trampoline, 64-bit mode, paging on the BSP's CR3, the
// BSP's GDT loaded, CS = 0x38, interrupts disabled, no stack. The mailbox
// holds the processor table's address at 0x10.
// - DS, ES, SS, FS, GS = 0x08 (flat data); DF cleared.
// - RBX = the table (mailbox 0x10); ESI = own APIC ID (bits 31:24 of the
//    local APIC ID register).
// - Locked 32-bit increment of the arrived counter (mailbox 0x20); the
//    mailbox and the trampoline are not read again.
// - Exchanges 0 into the table's StartParameter, with PAUSE between
//    tries, until the value obtained is not 0: the AP_ID_ENTRY handed out,
//    this processor's alone. Stores the APIC ID into its ApicId, then a
//    locked 8-bit decrement of CheckInCount.
// - Waits, with PAUSE, until the entry's SlotIndex is not 0xFFFFFFFF;
//    R8 = that index, RDX = its slot. RSP = the slot's StackTop (the first
//    use of a stack); the APIC ID is stored into the slot's ApicId.
// - Continues at the common tail (below).
// Registers: RAX, RBX, RCX, RDX, RSI, R8, RSP.
ASM_ROUTINE(ApInitialEntry)
  mov $AP_DATA_SELECTOR, %eax
  mov %eax, %ds
  mov %eax, %es
  mov %eax, %ss
  mov %eax, %fs
  mov %eax, %gs
  cld
  mov AP_MAILBOX_TABLE, %rbx
  mov $AP_LOCAL_APIC_ID_REGISTER, %eax
  mov (%rax), %esi
  shr $AP_LOCAL_APIC_ID_SHIFT, %esi
  lock incl AP_MAILBOX_ARRIVED
take_entry:
  xor %eax, %eax
  xchg %rax, TABLE_START_PARAMETER(%rbx)
  test %rax, %rax
  jnz report_id
  pause
  jmp take_entry
report_id:
  mov %esi, ID_ENTRY_APIC_ID(%rax)
  lock decb TABLE_CHECK_IN_COUNT(%rbx)
wait_for_slot:
  mov ID_ENTRY_SLOT_INDEX(%rax), %r8d
  cmp $ID_ENTRY_UNASSIGNED, %r8d
  jne slot_assigned
  pause
  jmp wait_for_slot
slot_assigned:
  imul $SLOT_SIZE, %r8, %rdx
  add TABLE_SLOTS(%rbx), %rdx
  mov SLOT_STACK_TOP(%rdx), %rsp
  mov %esi, SLOT_APIC_ID(%rdx)

// The common tail of both entries. Entry: RBX = table, RDX = slot, R8 =
// slot index, RSP = the slot's StackTop (16-byte aligned, the top of its
// page). Sets CR4.OSFXSR and CR4.OSXMMEXCPT, then calls ApIdleLoop (table,
// slot, slot index) in the firmware calling convention with 32 bytes of
// home space: the idle loop starts with RSP = StackTop - 40. It never
// returns; if it did, the processor would fall into the halt loop below.
// Stack use: the home space and the return address.
enter_idle_loop:
  mov %cr4, %rax
  or $(AP_CR4_OSFXSR | AP_CR4_OSXMMEXCPT), %rax
  mov %rax, %cr4
  mov %rbx, %rcx
  sub $AP_CALL_HOME_SPACE, %rsp
  call ApIdleLoop
  jmp halt_loop
ASM_ROUTINE_END(ApInitialEntry)

// ApRestartEntry
//
// Entry: as ApInitialEntry, for a parked processor that the BSP restarts
// with INIT and start-up IPIs, the table's StartParameter holding the
// processor's slot index.
// - DS, ES, SS, FS, GS = 0x08; DF cleared.
// - Locked 32-bit increment of the started counter (mailbox 0x0C).
// - RBX = the table; LIDT from the pseudo-descriptor at the table's 32-bit
//    IdtDescriptor.
// - R8 = StartParameter, RDX = that slot; RSP = its StackTop; its
//    Procedure = 0. If its State is not 0: State = 0 and a locked 8-bit
//    decrement of HaltedCount.
// - Locked 32-bit increment of the arrived counter (mailbox 0x20), the
//    signal the BSP waits for: by then Procedure, State and HaltedCount are
//    stored, so the BSP may hand the slot new work at once.
// - Continues at the common tail. The slot's ApicId is not written.
// Registers: RAX, RBX, RCX, RDX, R8, RSP.
ASM_ROUTINE(ApRestartEntry)
  mov $AP_DATA_SELECTOR, %eax
  mov %eax, %ds
  mov %eax, %es
  mov %eax, %ss
  mov %eax, %fs
  mov %eax, %gs
  cld
  lock incl AP_MAILBOX_STARTED
  mov AP_MAILBOX_TABLE, %rbx
  mov TABLE_IDT_DESCRIPTOR(%rbx), %eax
  lidt (%rax)
  mov TABLE_START_PARAMETER(%rbx), %r8
  imul $SLOT_SIZE, %r8, %rdx
  add TABLE_SLOTS(%rbx), %rdx
  mov SLOT_STACK_TOP(%rdx), %rsp
  movq $0, SLOT_PROCEDURE(%rdx)
  cmpb $SLOT_STATE_AWAKE, SLOT_STATE(%rdx)
  je restart_arrived
  movb $SLOT_STATE_AWAKE, SLOT_STATE(%rdx)
  lock decb TABLE_HALTED_COUNT(%rbx)
restart_arrived:
  lock incl AP_MAILBOX_ARRIVED
  jmp enter_idle_loop
ASM_ROUTINE_END(ApRestartEntry)

// ApHaltLoop: FA F4 EB FC. Interrupts off, halt, and back to the first
// byte, so that only INIT (or reset) takes the processor out. Uses no
// register, no memory and no stack; position-independent (the start-up
// runs a copy in ACPI NVS memory). Parking processors jump here when the
// table has no copy.
ASM_ROUTINE(ApHaltLoop)
halt_loop:
  cli
  hlt
  jmp halt_loop
ASM_LABEL(ApHaltLoopEnd)
ASM_ROUTINE_END(ApHaltLoop)
