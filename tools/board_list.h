// `bootcpu-sim boards`: the shipped boards with their family, model and
// processors, as text or JSON.
#pragma once

#include <string>

namespace bootcpu_sim {

std::string ListBoards(const std::string& boardsDir, bool json);

}  // namespace bootcpu_sim
