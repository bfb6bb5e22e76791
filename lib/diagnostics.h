// Diagnostics every part of the driver may call: debug lines on a channel
// mask through the platform's debug protocol, the fatal stop that shows a
// code on the POST port forever (returning only on a simulated processor),
// and the one progress status code of the initialisation sequence.
#pragma once

#include "platform/cpu.h"
#include "platform/efi/status.h"
#include "platform/efi/types.h"

// Debug channel masks.
inline constexpr uint64_t kDebugChannelS3Library = 0x0004000000000000;
inline constexpr uint64_t kDebugChannelPstate = 0x0000000000000400;

// The port-0xE0 word written once per fatal stop.
inline constexpr uint16_t kFatalStopMarker = 0xDEAD;

// Formats contain only %d conversions. EFIAPI: only a Microsoft-convention
// variadic can start the va_list the debug protocol takes.
void EFIAPI DebugPrint(uint64_t channelMask, const char* format, ...);

// Shows `code` on port 0x80 and then scrolls it, framed by 0xDEAD, one step
// every 2.5 s, forever. Returns false only on a simulated processor.
bool FatalStop(uint32_t code);
// FatalStop, then true if it returned.
bool FatalStopTrue(uint32_t code);

// The execution-environment query: 0 on a physical processor.
uint16_t IsSimulatedProcessor();

// The processor clock in Hz for the fatal-stop display's timing; 256 when no
// family-17h P-state is enabled, 0 when the current divisor is 0.
uint64_t GetCpuFrequencyHz();

// Reports the initialisation sequence's progress code; the status-code
// protocol is looked up once and kept.
EFI_STATUS ReportProgressCode();
