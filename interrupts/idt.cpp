// InitializeIdt: the handler table, the return routine, the entry copy, the
// stubs and the IDT in ACPI NVS memory, and the IDTR image.
#include "interrupts/idt.h"

#include "interrupts/default_exception_handler.h"
#include "interrupts/idt_layout.h"
#include "interrupts/interrupt_entry.h"
#include "platform/acpi_nvs.h"
#include "platform/base/memory.h"
#include "platform/efi/memory.h"
#include "platform/firmware_tables.h"

constinit EFI_CPU_INTERRUPT_HANDLER* mInterruptHandlers = nullptr;
constinit uint64_t mIretStub = 0;
constinit uint64_t mInterruptStubs = 0;
constinit uint64_t mInterruptEntryCopy = 0;
constinit cpu::DescriptorTablePointer mIdtr = {.limit = 0, .base = 0};

namespace {

void* AllocateNvs(uint32_t size) {
  VOID* pool = nullptr;
  if (EFI_ERROR(mDriverTables.BootServices->AllocatePool(EfiACPIMemoryNVS, size, &pool))) return nullptr;
  return pool;
}

constexpr uint32_t kHandlerTableSize = idt::kVectorCount * sizeof(EFI_CPU_INTERRUPT_HANDLER);

}  // namespace

EFI_STATUS InitializeIdt() {
  // The handler table, cleared.
  auto* handlers = static_cast<EFI_CPU_INTERRUPT_HANDLER*>(AllocateNvs(kHandlerTableSize));
  if (handlers == nullptr) return EFI_OUT_OF_RESOURCES;
  base::ZeroBytes(handlers, kHandlerTableSize);
  mInterruptHandlers = handlers;

  // The return routine.
  auto* iret = static_cast<uint8_t*>(AllocateNvs(idt::kIretStubSize));
  if (iret == nullptr) return EFI_OUT_OF_RESOURCES;
  base::CopyBytes(iret, idt::kIretStub, idt::kIretStubSize);
  mIretStub = reinterpret_cast<uint64_t>(iret);

  // The entry routine's copy, with the handler table's address in it.
  const auto entrySize = static_cast<uint32_t>(CommonInterruptEntryEnd - CommonInterruptEntry);
  const uint64_t entry = CopyToAcpiNvs(CommonInterruptEntry, entrySize);
  if (entry == 0) return EFI_OUT_OF_RESOURCES;
  const uint64_t tableAddress = reinterpret_cast<uint64_t>(handlers);
  base::CopyBytes(
      reinterpret_cast<uint8_t*>(entry) + (CommonInterruptEntryHandlerTable - CommonInterruptEntry),
      &tableAddress, sizeof tableAddress);
  mInterruptEntryCopy = entry;

  // The stubs, vector v at 18 v.
  auto* stubs = static_cast<idt::INTERRUPT_STUB*>(AllocateNvs(idt::kStubBlockSize));
  if (stubs == nullptr) return EFI_OUT_OF_RESOURCES;
  idt::INTERRUPT_STUB stub = idt::InterruptStubTemplate;
  stub.EntryAddress = entry;
  for (uint32_t v = 0; v < idt::kVectorCount; ++v) {
    stub.Vector = v;
    base::CopyBytes(&stubs[v], &stub, sizeof stub);
  }
  mInterruptStubs = reinterpret_cast<uint64_t>(stubs);

  // The IDT.
  auto* gates = static_cast<idt::Gate*>(AllocateNvs(idt::kIdtSize));
  if (gates == nullptr) return EFI_OUT_OF_RESOURCES;

  // The default handler for the exception vectors.
  for (uint32_t v = 0; v < idt::kExceptionVectorCount; ++v) handlers[v] = DefaultExceptionHandler;

  // Gate v to stub v through the code segment running now.
  const uint16_t cs = cpu::ReadCs();
  for (uint32_t v = 0; v < idt::kVectorCount; ++v) {
    gates[v] = idt::InterruptGate(reinterpret_cast<uint64_t>(&stubs[v]), cs);
  }

  // The IDTR image.
  mIdtr = {.limit = idt::kIdtLimit, .base = reinterpret_cast<uint64_t>(gates)};
  return EFI_SUCCESS;
}
