// What the collection does on family-17h processors only, each processor
// on itself: the Setup options on the virtual-machine control and the
// extended feature MSRs, and the processor's entry of the CPU_INFO_HOB.
#pragma once

#include "platform/base/types.h"
#include "platform/efi/hob.h"

// With mSetupValid: VM_CR bit 4 set when "VirtualizationEnable" is 0 and
// clear otherwise, bit 3 (lock) set; with "NoExecuteEnable" 0, the
// no-execute bit withdrawn from the reported extended features. Without
// Setup both MSRs are left alone.
void ApplySetupProcessorOptions();

// Entry `index` of `hob` (marker, CPUID 1 signature and features, local
// APIC ID and version), written only when the whole entry lies inside the
// HOB's length.
void WriteCpuInfoHobEntry(EFI_HOB_GUID_TYPE* hob, uint8_t index);
