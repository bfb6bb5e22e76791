// The report sections of the constructor chain's shared libraries: the S3
// library's private data (found through PCD token 666 at the end of the
// run), the communication buffer and the tables scripts built (their bytes
// as the library freed them); the heap list as installed, node by node.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace sim {
class Machine;
}
namespace sim::fw {
class Firmware;
}

namespace sim::report {

// Adds "s3_library" and "heap_list".
void AddLibrarySections(fw::Firmware& firmware, Machine& machine, nlohmann::json* report);
// Their text form (also the SMM messages).
void RenderLibraryText(std::ostream& o, const nlohmann::json& report);

}  // namespace sim::report
