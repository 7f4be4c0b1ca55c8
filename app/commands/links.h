// What the command dispatch takes from the rest of the tray app: the agent
// (or why it did not start) from the shared state, the state query, the
// view switch and quitting, and the LAN part's announcement and sync pass.
// links.cpp reaches the tray app's parts; links_pending.cpp holds
// stand-ins for the parts not yet in this build, each saying what it waits
// for.
#pragma once

#include <memory>
#include <string>

#include "agent/agent.h"
#include "app/commands/pairing_commands.h"
#include "app/shell/shell.h"
#include "platform/result.h"

namespace zelm::app::commands {

struct AgentOrError {
  std::shared_ptr<agent::Agent> agent;  // null: start_error says why
  std::string start_error;
};

AgentOrError agent_of(shell::App& app);
Result<std::string, std::string> query_state(shell::App& app);
void show_view(shell::App& app, std::string view);
void quit_unless_locked(shell::App& app);

}  // namespace zelm::app::commands
