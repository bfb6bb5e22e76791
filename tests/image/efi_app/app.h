// Shared pieces of the test application: printing to the console, the HOB
// list it hands the driver, and the copied system table whose boot services
// answer the platform's PCD tokens and SMM communication, which this
// firmware lacks.
#pragma once

#include "platform/efi/protocols/smm_communication.h"
#include "platform/efi/system_table.h"

namespace app {

void Print(EFI_SYSTEM_TABLE* st, const CHAR16* text);
void PrintLine(EFI_SYSTEM_TABLE* st, const CHAR16* text);
enum class NumberBase { kDecimal, kHex };
// `value` in decimal, or in hexadecimal with a 0x prefix.
void PrintNumber(EFI_SYSTEM_TABLE* st, uint64_t value, NumberBase base = NumberBase::kDecimal);
const CHAR16* StatusName(EFI_STATUS status);

// The heap blocks the application's HOB list carries, in HOB order.
struct HeapBlockPlan {
  uint8_t poolKind;
  uint8_t active;
  uint32_t dataSize;
  uint8_t fill;  // every data byte
};
inline constexpr HeapBlockPlan kHeapBlocks[] = {
    {0, 1, 24, 0xA1},  // boot-services pool
    {8, 0, 16, 0xB2},  // inactive: not listed
    {8, 1, 8, 0xC3},   // runtime pool
};
inline constexpr unsigned kListedHeapBlocks = 2;
inline constexpr uint8_t kProcessorCount = 4;

// The hand-off table, a CPU_INFO_HOB, the heap blocks and the end of the
// list, in boot-services pool; null when out of memory.
void* BuildHobList(EFI_BOOT_SERVICES* bs);

// What the platform's other modules would have left: the shared private
// data published through PCD token 666 and the SMM message buffer of PCD
// token 667; and what the SMM side received.
struct Platform {
  uint64_t privateData;  // PCD 666
  uint64_t commBuffer;   // PCD 667
  unsigned communicateCalls;
  uint64_t lastCommSize;
};
extern Platform gPlatform;

// A copy of `st` whose configuration table holds `hobList` and whose boot
// services' LocateProtocol serves the application's PCD and SMM
// communication protocols (and the firmware's for every other GUID).
// Returns null when out of memory.
EFI_SYSTEM_TABLE* CopySystemTable(EFI_SYSTEM_TABLE* st, void* hobList);

// The hand-over stage (hand_over.cpp): asked for by loading the image from a
// file whose name holds "hand-over"; ready-to-boot, the S3 page and
// "CpuS3Resume" printed, ExitBootServices, HaltedCount on the serial port.
bool HandOverRequested(EFI_HANDLE image, EFI_SYSTEM_TABLE* st);
void RunHandOverStage(EFI_HANDLE image, EFI_SYSTEM_TABLE* st);

}  // namespace app
