#include "app/commands/dispatch_shell.h"

#include <memory>
#include <utility>
#include <variant>

#include "app/commands/dispatch.h"
#include "app/commands/links.h"
#include "app/tray/tray_parts.h"

namespace zelm::app::commands {

bool dispatch_command(shell::App& app, shell::Invocation& inv) {
  if (!is_command(inv.command)) return false;

  auto env = std::make_shared<CommandEnv>();
  AgentOrError core = agent_of(app);
  env->agent = std::move(core.agent);
  env->start_error = std::move(core.start_error);
  env->lan = system_lan_calls();
  env->get_state = [app]() mutable { return query_state(app); };
  env->show_view = [app](std::string view) mutable { show_view(app, std::move(view)); };
  env->quit_unless_locked = [app]() mutable { quit_unless_locked(app); };

  Call call;
  call.command = inv.command;
  if (auto* value = std::get_if<json::Value>(&inv.payload)) call.args = std::move(*value);
  call.window_label = inv.window.label();
  call.hide_window = [window = inv.window] { (void)window.hide(); };

  shell::Responder responder = inv.responder;
  Answer answer{[responder](std::string json) mutable { responder.resolve(std::move(json)); },
                [responder](std::string text) mutable { responder.reject(std::move(text)); }};
  return dispatch(std::move(env), std::move(call), std::move(answer),
                  [&app](std::function<void()> task) { return app.spawn(std::move(task)).ok(); });
}

}  // namespace zelm::app::commands

namespace zelm::app {

// The handler the tray app registers with the shell.
bool dispatch_command(shell::App& app, shell::Invocation& call) {
  return commands::dispatch_command(app, call);
}

}  // namespace zelm::app
