// Family 17h: P-state 0 written back with its own value on every processor
// when the platform configuration asks for it, so that a P-state definition
// changed since the processors started takes effect on each of them.
#pragma once

#include "platform/efi/types.h"

// PCD tokens: 1 in the 8-bit token suppresses the refresh; a non-zero value
// in any of the three 16-bit tokens requests it.
inline constexpr UINTN kPcdTokenPstateRefreshSuppress = 25;
inline constexpr UINT8 kPstateRefreshSuppressed = 1;
inline constexpr UINTN kPcdTokenPstateRefreshRequests[] = {648, 649, 650};

// How long the refresh waits for application processors that are still
// busy with another caller's request, and in what steps (microseconds).
inline constexpr UINTN kPstateRefreshIdleWaitUs = 100'000;
inline constexpr UINTN kPstateRefreshIdleStepUs = 1'000;

// MP services procedure: MSR 0xC0010064 read and written back on the
// processor that runs it.
EFIAPI VOID RewritePstate0(VOID* Argument);

// The refresh on every application processor (MP services), then on the
// boot processor; does nothing unless the PCD tokens ask for it.
void RefreshPstate0OnAllProcessors();
