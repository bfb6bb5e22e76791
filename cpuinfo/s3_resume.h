// The S3 resume data's producer: the page reserved at start-up and the
// ready-to-boot notification that fills it, publishes "CpuS3Resume" and
// sets the CMOS flag.
#pragma once

#include "platform/efi/event.h"
#include "platform/efi/status.h"
#include "platform/efi/types.h"

// One page of ACPI NVS memory below 4 GB into mS3ResumeData; 0 there when
// the firmware has none to give.
void AllocateS3ResumePage();

// The ready-to-boot notification function; runs once (closes its event).
EFIAPI VOID CpuReadyToBootHandler(EFI_EVENT Event, VOID* Context);

// The per-processor procedure: MSR 0xC0010111 into the eight bytes at Buffer (any alignment) on an
// application processor; nothing written on the boot processor.
// EFI_INVALID_PARAMETER for a null Buffer.
EFI_STATUS GetSmmBase(VOID* Buffer);
EFIAPI void GetSmmBaseProcedure(VOID* Buffer);
