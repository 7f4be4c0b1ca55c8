// Window events, run events and quitting (see events.h).
#include "app/tray/events.h"

#include "agent/data_dir.h"
#include "app/tray/tray_parts.h"
#include "app/tray/views.h"
#include "core/engine/block_view.h"
#include "platform/file.h"

namespace zelm::app {
namespace {

constexpr std::string_view kLockPrefix = "lock-";

bool block_active(const agent::Agent& agent) {
  return engine::effective_block(*agent.core).active;
}

}  // namespace

CloseDecision close_decision(std::string_view label, bool lock_shown) {
  if (label == kMainWindowLabel) return CloseDecision::HideInstead;
  if (label.size() >= 5 && label.substr(0, kLockPrefix.size()) == kLockPrefix) {
    return lock_shown ? CloseDecision::Refuse : CloseDecision::Allow;
  }
  return CloseDecision::Allow;
}

void handle_window_event(const Shared& shared, const shell::Window& window,
                         shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  // The lock count is read only for lock windows: the main window's close
  // never depends on it.
  const bool lock_label = window.label().rfind(kLockPrefix, 0) == 0;
  switch (close_decision(window.label(), lock_label && is_lock_shown(shared.lock_windows))) {
    case CloseDecision::HideInstead:
      event.prevent_close();
      (void)window.hide();
      break;
    case CloseDecision::Refuse:
      event.prevent_close();
      break;
    case CloseDecision::Allow:
      break;
  }
}

void handle_run_event(shell::App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested:
      if (exit_request_refused(event.code)) event.prevent_exit();
      break;
    case shell::RunEvent::Kind::Exit: {
      agent::Agent* agent = app.state<Shared>().agent();
      if (!agent) break;
      if (!block_active(*agent)) (void)os::remove_file(agent::marker_path(agent->data_dir));
      lan_stop_responder(*agent);
      break;
    }
    case shell::RunEvent::Kind::Ready:
      break;
  }
}

void quit_unless_locked(const shell::App& app) {
  agent::Agent* agent = app.state<Shared>().agent();
  if (!agent || !block_active(*agent)) {
    app.exit(0);
    return;
  }
  agent::set_notice(*agent, kStaysOnDuringBlock);
  show_view(app, kViewHome);
}

}  // namespace zelm::app
