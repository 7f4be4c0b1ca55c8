// For the tests that run the compiled-in page in the real shell: the
// application around it, served the way the program serves it (its product
// name and content security policy), without an agent.
#pragma once

#include <string>
#include <utility>

#include "app/config/app_config.h"
#include "app/config/pages.h"
#include "app/shell/shell.h"
#include "app/tray/shared.h"
#include "app/tray/tray_app.h"
#include "platform/result.h"

namespace zelm::app::test {

// `handler` answers the page's calls; an error says what could not be built.
inline Result<shell::App, std::string> page_app(shell::CommandHandler handler) {
  auto context = build_app_context(compiled_page_table());
  if (!context.ok()) return Err(context.error());
  auto app = shell::Builder()
                 .manage(Shared(AgentOrError(std::string("no agent in this test"))))
                 .on_command(std::move(handler))
                 .build(shell::AppConfig{context->product_name, context->served_csp(), compiled_page_resolver()});
  if (!app) return Err(app.error().text());
  return std::move(*app);
}

}  // namespace zelm::app::test
