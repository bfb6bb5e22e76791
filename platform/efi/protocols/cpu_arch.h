// EFI_CPU_ARCH_PROTOCOL: the processor's architectural services to the rest
// of the firmware (interrupt flag, handler registration, timer, cache
// attributes, reset), in the published member order.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/system_context.h"
#include "platform/efi/types.h"

// Describes a binary table of eight function pointers and two 32-bit numbers, published under this
// GUID, through which callers reach the processor's services. Each service takes the table itself
// as This and returns an EFI_STATUS, so any result comes back through a pointer argument. The two
// enums fix the values of the flush and init arguments, and the assertions at the end stop the
// build if the layout drifts from the one that separately built callers index by byte offset.
inline constexpr EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID = {
    0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

struct EFI_CPU_ARCH_PROTOCOL;

// The fixed UINT32 base keeps the argument four bytes wide under every compiler.
enum EFI_CPU_FLUSH_TYPE : UINT32 {
  EfiCpuFlushTypeWriteBackInvalidate = 0,
  EfiCpuFlushTypeWriteBack = 1,
  // Drops cached lines without writing them back, so modified data in the range that has not
  // reached memory is lost.
  EfiCpuFlushTypeInvalidate = 2,
  // Marks the end of the range; it is not a flush type to pass.
  EfiCpuMaxFlushType = 3,
};

enum EFI_CPU_INIT_TYPE : UINT32 {
  EfiCpuInit = 0,
  EfiCpuMaxInitType = 1,
};

using EFI_CPU_INTERRUPT_HANDLER = VOID(EFIAPI*)(EFI_EXCEPTION_TYPE InterruptType,
                                                EFI_SYSTEM_CONTEXT SystemContext);

using EFI_CPU_FLUSH_DATA_CACHE = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS Start,
                                                     UINT64 Length, EFI_CPU_FLUSH_TYPE FlushType);
using EFI_CPU_ENABLE_INTERRUPT = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This);
using EFI_CPU_DISABLE_INTERRUPT = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This);
using EFI_CPU_GET_INTERRUPT_STATE = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* State);
using EFI_CPU_INIT = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, EFI_CPU_INIT_TYPE InitType);
using EFI_CPU_REGISTER_INTERRUPT_HANDLER = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This,
                                                               EFI_EXCEPTION_TYPE InterruptType,
                                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
using EFI_CPU_GET_TIMER_VALUE = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, UINT32 TimerIndex,
                                                    UINT64* TimerValue, UINT64* TimerPeriod);
using EFI_CPU_SET_MEMORY_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This,
                                                          EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                          UINT64 Attributes);

struct EFI_CPU_ARCH_PROTOCOL {
  EFI_CPU_FLUSH_DATA_CACHE FlushDataCache;
  EFI_CPU_ENABLE_INTERRUPT EnableInterrupt;
  EFI_CPU_DISABLE_INTERRUPT DisableInterrupt;
  // The interrupt flag comes back through State; the return value only tells whether the call
  // worked.
  EFI_CPU_GET_INTERRUPT_STATE GetInterruptState;
  EFI_CPU_INIT Init;
  EFI_CPU_REGISTER_INTERRUPT_HANDLER RegisterInterruptHandler;
  EFI_CPU_GET_TIMER_VALUE GetTimerValue;
  EFI_CPU_SET_MEMORY_ATTRIBUTES SetMemoryAttributes;
  // Bounds the TimerIndex of GetTimerValue: valid indexes run from 0 to NumberOfTimers - 1.
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};

static_assert(sizeof(EFI_CPU_FLUSH_TYPE) == 4 && sizeof(EFI_CPU_INIT_TYPE) == 4, "enums are 32-bit");
// Eight 8-byte pointers make 64 bytes and two UINT32 make 8 more, so 72 with no padding. This also
// ties the header to 64-bit builds.
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72, "eight services and two counts");
// Size alone would not notice two pointers changing places, so the positions are checked too. The
// unnamed FlushDataCache and DisableInterrupt take the remaining slots at 0 and 16.
static_assert(offsetof(EFI_CPU_ARCH_PROTOCOL, EnableInterrupt) == 8 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, GetInterruptState) == 24 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, Init) == 32 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, RegisterInterruptHandler) == 40 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, GetTimerValue) == 48 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, SetMemoryAttributes) == 56 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, NumberOfTimers) == 64 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, DmaBufferAlignment) == 68,
              "published offsets");
