// The start-up of the application processors: the broadcast wake that
// builds the processor table, and the restart of one parked processor.
#pragma once

#include "mp/processor_table.h"

// How long the broadcast wake waits for the counted processors to start and
// to arrive in ApInitialEntry: 20 ms after the second start-up IPI, twice
// the whole INIT delay of the broadcast. A processor starts within
// microseconds of its start-up IPI; one that has not arrived by then is
// taken for absent and left out of the table.
inline constexpr uint32_t kBroadcastArrivalLimitUs = 20'000;
// How long the hand-out of one APIC-ID entry and the check-ins may take: an
// arrived processor takes its entry within microseconds.
inline constexpr uint32_t kCheckInLimitUs = 10'000;
// A restart's wait for the processor to arrive: 2 ms of Stall, polled as
// PollWithin polls (1 us apart at first, at most kPollIntervalMaxUs later).
inline constexpr uint32_t kRestartArrivalLimitUs = 2'000;

// Builds mProcessorTable; see build_processor_table.cpp for what it decides
// when an allocation fails or the processors answer otherwise than counted.
// mProcessorTable is never null afterwards.
void BuildProcessorTable();

// Restarts the parked processor `apicId` into the slot whose index the
// caller stored in the table's StartParameter; allocates nothing (it runs
// from exit-boot-services notifications). True when the processor arrived
// within kRestartArrivalLimitUs. When it did not, it has been sent INIT
// before low memory was given back, so it cannot run the restored contents
// later or take another slot; its slot reads State 1 and HaltedCount counts
// it, as before the attempt.
bool WakeOneAp(PROCESSOR_TABLE* table, uint8_t apicId);
