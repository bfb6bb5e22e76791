// The hand-over stage of the test application, run when the image was
// loaded from a file whose name holds "hand-over": ready-to-boot through
// the firmware's event group (the driver's handler fills the S3 page),
// the page and "CpuS3Resume" read back and printed, then ExitBootServices
// (the driver's notification parks the application processors) and the
// processor table's HaltedCount written straight to the serial port, since
// the console is gone by then. The processor halts there; the harness ends
// QEMU once it has read the line.
#include "cpuinfo/s3_resume_data.h"
#include "interrupts/idt.h"
#include "mp/processor_table.h"
#include "platform/base/memory.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/event.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/device_path.h"
#include "platform/efi/status.h"
#include "tests/image/efi_app/app.h"

namespace app {

namespace {

constexpr EFI_GUID kLoadedImageProtocol = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// The loaded-image protocol up to the file path the image came from.
struct LoadedImageHead {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
};
static_assert(__builtin_offsetof(LoadedImageHead, FilePath) == 32, "published layout");
constexpr UINT8 kMediaDevicePath = 4, kFilePathNode = 4, kEndOfPath = 0x7F;
constexpr CHAR16 kHandOverMark[] = u"hand-over";

// The serial port the console used, written directly after exit boot
// services: data at 0x3F8, line status at 0x3FD (bit 5: ready to send).
constexpr uint16_t kSerialData = 0x3F8, kSerialLineStatus = 0x3FD;
constexpr uint8_t kTransmitReady = 0x20;

bool Contains(const CHAR16* text, uint32_t length, const CHAR16* part) {
  uint32_t n = 0;
  while (part[n] != 0) ++n;
  for (uint32_t i = 0; i + n <= length; ++i) {
    uint32_t k = 0;
    while (k < n && text[i + k] == part[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

void SerialWrite(const char* text) {
  for (; *text != 0; ++text) {
    while ((cpu::In8(kSerialLineStatus) & kTransmitReady) == 0) cpu::Pause();
    cpu::Out8(kSerialData, static_cast<uint8_t>(*text));
  }
}

void SerialNumber(uint64_t value) {
  char text[21] = {};
  char* at = &text[20];
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  SerialWrite(at);
}

EFIAPI VOID Nothing(EFI_EVENT, VOID*) {}

void SignalReadyToBoot(EFI_BOOT_SERVICES* bs) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Nothing, nullptr,
                                  &EFI_EVENT_GROUP_READY_TO_BOOT, &event)))
    return;
  bs->SignalEvent(event);
  bs->CloseEvent(event);
}

void PrintPage(EFI_SYSTEM_TABLE* st, const S3_RESUME_DATA* page) {
  S3_RESUME_DATA copy;
  base::CopyBytes(&copy, page, sizeof copy);
  PrintLine(st, u"S3 page IDTR limit ");
  PrintNumber(st, copy.Idtr.limit, NumberBase::kHex);
  Print(st,
        copy.Idtr.base == mIdtr.base ? u", base the driver's IDT\r\n" : u", base NOT the driver's IDT\r\n");
  for (uint8_t i = 0; i < mProcessorTable->ProcessorCount; ++i) {
    PrintLine(st, u"S3 page SMM base of processor ");
    PrintNumber(st, i);
    Print(st, u": ");
    PrintNumber(st, copy.SmmBase[i], NumberBase::kHex);
    Print(st, u"\r\n");
  }
  for (uint32_t k = 0; k < kS3MsrEntries; ++k) {
    PrintLine(st, u"S3 page MSR entry ");
    PrintNumber(st, k);
    Print(st, u": ");
    PrintNumber(st, copy.Msrs[k].Msr, NumberBase::kHex);
    Print(st, copy.Msrs[k].Msr == kS3SaveList.Msr[k] ? u" = " : u" (NOT the save list's) = ");
    PrintNumber(st, copy.Msrs[k].Value, NumberBase::kHex);
    Print(st, u"\r\n");
  }
}

void PrintVariable(EFI_SYSTEM_TABLE* st) {
  uint8_t data[8] = {};
  UINTN size = sizeof data;
  UINT32 attributes = 0;
  const EFI_STATUS status = st->RuntimeServices->GetVariable(
      const_cast<CHAR16*>(kCpuS3ResumeName), const_cast<EFI_GUID*>(&CPU_S3_RESUME_VENDOR_GUID), &attributes,
      &size, data);
  PrintLine(st, u"CpuS3Resume read back: ");
  Print(st, StatusName(status));
  if (!EFI_ERROR(status)) {
    uint32_t address = 0;
    base::CopyBytes(&address, data, sizeof address);
    Print(st, u", attributes ");
    PrintNumber(st, attributes);
    Print(st, u", size ");
    PrintNumber(st, size);
    Print(st, address == static_cast<uint32_t>(mS3ResumeData) ? u", the page's address\r\n"
                                                              : u", NOT the page's address\r\n");
  } else {
    Print(st, u"\r\n");
  }
}

// The memory map's key, then ExitBootServices; once more with a fresh key
// if the map changed in between.
EFI_STATUS ExitBootServicesNow(EFI_HANDLE image, EFI_BOOT_SERVICES* bs) {
  constexpr UINTN kMapRoom = 64 * 1024;
  VOID* map = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiLoaderData, kMapRoom, &map))) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = EFI_NOT_READY;
  for (int attempt = 0; attempt < 2 && EFI_ERROR(status); ++attempt) {
    UINTN size = kMapRoom, key = 0, descriptorSize = 0;
    UINT32 version = 0;
    status =
        bs->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR*>(map), &key, &descriptorSize, &version);
    if (!EFI_ERROR(status)) status = bs->ExitBootServices(image, key);
  }
  return status;
}

}  // namespace

bool HandOverRequested(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  VOID* interface = nullptr;
  if (EFI_ERROR(
          st->BootServices->HandleProtocol(image, const_cast<EFI_GUID*>(&kLoadedImageProtocol), &interface)))
    return false;
  const auto* node = static_cast<const LoadedImageHead*>(interface)->FilePath;
  while (node != nullptr && node->Type != kEndOfPath) {
    const uint32_t length = node->Length[0] | (uint32_t{node->Length[1]} << 8);
    if (length < sizeof *node) return false;
    if (node->Type == kMediaDevicePath && node->SubType == kFilePathNode &&
        Contains(reinterpret_cast<const CHAR16*>(node + 1), (length - sizeof *node) / sizeof(CHAR16),
                 kHandOverMark))
      return true;
    node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const uint8_t*>(node) + length);
  }
  return false;
}

void RunHandOverStage(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  SignalReadyToBoot(st->BootServices);
  if (mS3ResumeData == 0) {
    PrintLine(st, u"S3 page NOT allocated\r\n");
  } else {
    PrintPage(st, reinterpret_cast<const S3_RESUME_DATA*>(mS3ResumeData));
  }
  PrintVariable(st);
  PrintLine(st, u"calling ExitBootServices\r\n");
  const EFI_STATUS status = ExitBootServicesNow(image, st->BootServices);
  if (EFI_ERROR(status)) {
    PrintLine(st, u"ExitBootServices returned ");
    Print(st, StatusName(status));
    Print(st, u"\r\n");
    return;
  }
  SerialWrite("bootcpu test application: after ExitBootServices HaltedCount ");
  SerialNumber(mProcessorTable->HaltedCount);
  SerialWrite(" of ");
  SerialNumber(mProcessorTable->ProcessorCount - 1u);
  SerialWrite(" APs\r\n");
  cpu::DisableInterruptsAndHaltForever();
}

}  // namespace app
