// The emergency numbers that the block view needs as well as the emergency
// operations: how many pauses one block of a normal profile allows.
#pragma once

#include <cstdint>

namespace zelm::engine {

inline constexpr std::uint32_t kNormalPausesPerBlock = 3;

}  // namespace zelm::engine
