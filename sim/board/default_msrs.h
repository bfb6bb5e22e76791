// The MSRs every simulated processor of a family implements, with the
// values an earlier boot phase leaves in them. Boards override single
// values, for all processors or one.
#pragma once

#include <cstdint>
#include <map>

namespace sim::board {

// MSR number -> value, for a processor of `family`; `bsp` sets the BSP flag
// of the APIC base register.
std::map<uint32_t, uint64_t> DefaultMsrs(uint8_t family, bool bsp);

// The SMM base (MSR 0xC0010111) an earlier phase left a processor with: its
// own save area in TSEG by APIC ID, so that every processor of a board has a
// different value and a record or a copy taken from the wrong processor
// shows.
uint64_t DefaultSmmBase(uint8_t apicId);

}  // namespace sim::board
