// The interrupt-command writes of the start-up: INIT and the start-up IPI
// with the trampoline's vector, broadcast to every other processor or sent
// to one processor by APIC ID. None polls the delivery-status bit.
#pragma once

#include "platform/base/types.h"

// Broadcast wake: 10 ms after INIT, 200 us between the two start-up IPIs.
inline constexpr uint32_t kBroadcastInitDelayUs = 10'000;
inline constexpr uint32_t kBetweenStartupIpisUs = 200;
// After an INIT that stops processors which may be running the trampoline,
// the time the boot processor gives it to land before it takes low memory
// back: an IPI reaches its target within a microsecond or two.
inline constexpr uint32_t kInitLandingUs = 10;

void BroadcastInit();
void BroadcastStartup();
void SendInitTo(uint8_t apicId);
// INIT, start-up, start-up to one processor, back to back.
void SendRestartTo(uint8_t apicId);
