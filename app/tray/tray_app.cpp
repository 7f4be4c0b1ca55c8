// The tray app's start-up and setup hook (see tray_app.h).
#include "app/tray/tray_app.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agent/agent.h"
#include "agent/data_dir.h"
#include "agent/log.h"
#include "agent/texts.h"
#include "app/setup/texts.h"
#include "app/config/app_config.h"
#include "app/tray/diagnostics.h"
#include "app/tray/events.h"
#include "app/config/pages.h"
#include "app/tray/tray_parts.h"
#include "app/tray/views.h"
#include "core/engine/account.h"

namespace zelm::app {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  tray_diagnostic(message);
  std::_Exit(kFatalExitCode);
}

// Starts a detached thread for the rest of the process; a thread that
// cannot be started is fatal.
template <class F>
void start_thread(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error& e) {
    fatal(std::string(kDiagnosticPrefix) + "Thread startet nicht: " + e.what());
  }
}

}  // namespace

shell::PageResolver compiled_page_resolver() {
  return [](std::string_view path) -> std::optional<shell::ServedFile> {
    auto file = find_page(path);
    if (!file) return std::nullopt;
    return shell::ServedFile{std::string(file->bytes.begin(), file->bytes.end()),
                             std::string(file->content_type)};
  };
}

void show_event_listener(shell::App app, std::shared_ptr<os::ShowEvent> event) {
  while (event->wait()) show_view(app, kViewHome);
}

Result<void, std::string> setup_app(shell::App& app, bool autostart,
                                    const std::shared_ptr<os::ShowEvent>& show_event) {
  Shared& shared = app.state<Shared>();
  auto tray = build_tray(app);
  if (!tray) return Err(tray.error().text());
  (void)shared.tray.set(std::move(*tray));

  start_thread([] { lock_keyboard_hook_thread(); });
  if (show_event) start_thread([app, show_event] { show_event_listener(app, show_event); });

  if (const std::string* error = shared.start_error()) {
    tray_diagnostic(std::string(kDiagnosticPrefix) + *error);
    show_view(app, kViewHome);
  } else {
    const std::shared_ptr<agent::Agent> agent = shared.agent_ptr();
    agent::log_line(agent->data_dir, agent::kLogTray,
                    fmt::format(fmt::runtime(kStartedLog), kVersion));
    lan_start_for(agent);
    if (!autostart && !engine::has_account(*agent->core)) show_view(app, kViewPair);
  }

  start_thread([app] { tray_loop(app); });
  return {};
}

int run_tray_app(TrayStart start) {
  auto agent = agent::agent_start(agent::data_dir(), start.dry_run);
  Shared shared(agent ? AgentOrError(std::move(*agent)) : AgentOrError(std::move(agent.error())));

  // Window events come without the application handle: the handler reaches
  // the registered state through this slot, filled once the app is built
  // and before its loop runs.
  auto registered = std::make_shared<const Shared*>(nullptr);

  shell::Builder builder;
  builder.manage(std::move(shared))
      .on_command(dispatch_command)
      .setup([autostart = start.autostart, event = start.show_event](shell::App& app) {
        return setup_app(app, autostart, event);
      })
      .on_window_event([registered](const shell::Window& w, shell::WindowEvent& e) {
        if (*registered) handle_window_event(**registered, w, e);
      });

  auto context = create_app_context(compiled_page_table());
  if (!context) {
    if (context.error().kind == ContextFailure::Kind::ThreadStart) fatal(context.error().text());
    tray_diagnostic(context.error().text());
    return context.error().exit_code();
  }

  shell::AppConfig config{context->product_name, context->served_csp(), compiled_page_resolver(),
                          context->default_icon.value_or(std::vector<std::uint8_t>{})};
  auto app = builder.build(std::move(config));
  if (!app) {
    fatal(fmt::format(fmt::runtime(kShellNotStarting), kProductName, kShellName,
                      app.error().text()));
  }
  *registered = &app->state<Shared>();
  auto code = app->run(handle_run_event);
  if (!code) fatal(std::string(kDiagnosticPrefix) + code.error().text());
  return *code;
}

}  // namespace zelm::app
