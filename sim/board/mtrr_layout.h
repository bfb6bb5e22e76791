// The board's `mtrrs` key: a starting memory-typing layout (fixed bytes,
// variable pairs, the default-type register, SYSCFG's memory bits, TOM2) for
// every processor, which a processor's own `mtrrs` overrides key by key.
// Malformed layouts are refused at load time, naming the value.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace sim::board {

// Sets what `common` (the board's "mtrrs", or null) and `own` (the
// processor's, or null) say into `msrs`, over the family's defaults.
// `givenMsrs` are the MSRs the board's "msrs" keys give for this processor:
// one that the layout also sets is refused, naming both keys. `addressWidth`
// is the processor's physical address width (CPUID 80000008h).
void ApplyMtrrLayout(const nlohmann::json& common, const nlohmann::json& own, const std::string& where,
                     const std::set<uint32_t>& givenMsrs, unsigned addressWidth,
                     std::map<uint32_t, uint64_t>* msrs);

// A memory type by its short name ("UC", "WC", "WT", "WP", "WB").
uint8_t MtrrTypeByName(const nlohmann::json& value, const std::string& where);

}  // namespace sim::board
