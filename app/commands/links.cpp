// The links to the tray app's own parts: its shared state, the view switch
// and quitting.
#include "app/commands/links.h"

#include "app/events.h"
#include "app/shared.h"
#include "app/views.h"

namespace zelm::app::commands {

AgentOrError agent_of(shell::App& app) {
  const Shared& shared = app.state<Shared>();
  const std::string* error = shared.start_error();
  return AgentOrError{shared.agent_ptr(), error ? *error : std::string()};
}

void show_view(shell::App& app, std::string view) { app::show_view(app, view); }

void quit_unless_locked(shell::App& app) { app::quit_unless_locked(app); }

}  // namespace zelm::app::commands
