// Identity-mapping page tables for the emulated processors: 0-4 GB in 2 MB
// pages, built into six 4 KB pages of simulated memory (one PML4, one page
// directory pointer table, four page directories).
#pragma once

#include <cstdint>

namespace sim::emu {

inline constexpr uint64_t kPageTablePageSize = 0x1000;
inline constexpr uint64_t kIdentityPageTablePages = 6;
inline constexpr uint64_t kIdentityPageTablesSize = kIdentityPageTablePages * kPageTablePageSize;
// Everything below this address is mapped.
inline constexpr uint64_t kIdentityMappedLimit = uint64_t{4} << 30;

// Writes the tables into `host` (kIdentityPageTablesSize bytes, the backing of
// simulated physical `physicalBase`, page-aligned) and returns the CR3 value
// that selects them.
uint64_t BuildIdentityPageTables(uint64_t physicalBase, void* host);

}  // namespace sim::emu
