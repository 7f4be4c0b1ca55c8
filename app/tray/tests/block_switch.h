// For the tray-loop tests that run the real agent on a data folder of
// their own: the agent with a whole-screen profile, and that profile's
// block switched on or off from outside.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "agent/data_dir.h"
#include "core/docs/state_doc.h"
#include "core/engine/profiles.h"

namespace zelm::app::test {

// Starts the agent on the data folder in a dry run (the machine's programs
// are left alone) with one profile, "Fokus", that lists nothing and so
// blocks the whole screen; gives the agent and the profile's id.
inline void start_whole_screen_agent(const std::filesystem::path& dir, std::shared_ptr<agent::Agent>& agent,
                                     std::string& profile_id) {
  auto started = agent::agent_start(dir, /*dry_run=*/true);
  ASSERT_TRUE(started.ok()) << started.error();
  agent = *started;
  engine::ProfileView focus;
  focus.name = "Fokus";
  focus.max_duration_min = 60;
  auto saved = engine::save_profile(*agent->core, focus);
  ASSERT_TRUE(saved.ok());
  profile_id = saved->id;
}

// Switches the profile's block on or off in the engine's store inside the
// data folder, the way a merged state document from the phone does.
inline void set_block(const std::filesystem::path& dir, const std::string& id, bool on) {
  docs::StateDoc s;
  s.version = on ? 10 : 11;
  s.profiles[id] = docs::ProfileState{on, agent::unix_now() - 5, "phone", std::nullopt};
  ASSERT_TRUE(docs::save_state_doc(agent::core_dir(dir) / "zelm-core", s).ok());
}

}  // namespace zelm::app::test
