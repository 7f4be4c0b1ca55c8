// For the tray-loop tests that run the real agent on a data folder of
// their own: a profile's block switched on or off from outside.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "agent/data_dir.h"
#include "core/docs/state_doc.h"

namespace zelm::app::test {

// Switches the profile's block on or off in the engine's store inside the
// data folder, the way a merged state document from the phone does.
inline void set_block(const std::filesystem::path& dir, const std::string& id, bool on) {
  docs::StateDoc s;
  s.version = on ? 10 : 11;
  s.profiles[id] = docs::ProfileState{on, agent::unix_now() - 5, "phone", std::nullopt};
  ASSERT_TRUE(docs::save_state_doc(agent::core_dir(dir) / "zelm-core", s).ok());
}

}  // namespace zelm::app::test
