// The links to the tray app's own parts: its shared state, the state
// query, the view switch and quitting, and the LAN part's announcement and
// sync pass.
#include "app/commands/links.h"

#include "agent/lan_discovery.h"
#include "agent/lan_service.h"
#include "app/tray/events.h"
#include "app/tray/shared.h"
#include "app/state/state_query.h"
#include "app/tray/views.h"

namespace zelm::app::commands {

AgentOrError agent_of(shell::App& app) {
  const Shared& shared = app.state<Shared>();
  const std::string* error = shared.start_error();
  return AgentOrError{shared.agent_ptr(), error ? *error : std::string()};
}

Result<std::string, std::string> query_state(shell::App& app) {
  const Shared& shared = app.state<Shared>();
  StateContext context;
  context.agent = shared.agent_ptr();
  if (const std::string* error = shared.start_error()) context.start_error = *error;
  const LockWindows* lock_windows = &shared.lock_windows;
  context.lock_shown = [lock_windows] { return is_lock_shown(*lock_windows); };
  return get_state(context);
}

LanCalls system_lan_calls() {
  LanCalls calls;
  calls.announce_mdns = [](agent::LanHandle& lan) { agent::announce_mdns(lan); };
  calls.lan_sync_pass = [](const std::shared_ptr<agent::LanHandle>& lan, bool force) {
    agent::lan_sync_pass(lan, force);
  };
  return calls;
}

void show_view(shell::App& app, std::string view) { app::show_view(app, view); }

void quit_unless_locked(shell::App& app) { app::quit_unless_locked(app); }

}  // namespace zelm::app::commands
