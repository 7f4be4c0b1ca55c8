// The dispatch of the page's native commands: the 21 names, the arguments
// each reads (in this order), and how the outcome travels back.
//
//   get_state            shared                       the state object
//   pairing_offer        shared                       {qr, code, expiresAt, svg}
//   cancel_pairing       shared                       null
//   clear_paired         shared                       null
//   set_on_this_device   shared, id text, on flag     null
//   set_full_screen      shared, id text              null
//   add_app              shared, id text, input text  the executable name
//   remove_app           shared, id text, exe text    null
//   add_domain           shared, id text, input text  the host name
//   remove_domain        shared, id text, domain text null
//   running_apps         -                            [{exe, name}]
//   remove_device        shared, id text              null
//   leave_account        shared                       null
//   request_emergency    shared, id text, kind text   null
//   complete_emergency   shared, id text, typed optional text   null
//   cancel_emergency     shared, id text              null
//   sync_now             shared                       null
//   open_view            application, view text       null
//   hide_window          calling window               null
//   quit_app             application                  null
//   uninstall            shared                       null
//
// Names match exactly (case and blanks count); an unknown name is left to
// the shell, which answers "Command {name} not found". A known one becomes
// one task on the worker pool; the dispatcher neither waits nor locks. In
// the task the arguments are read first (args.h: the first fault is the
// answer and nothing runs); then every command that takes the shared state,
// but get_state and uninstall, needs the agent: after a failed start it
// fails with that start-up error text and does nothing else. Each call is
// answered exactly once, with JSON text or with a failure text.
//
// This part knows no window system: the shell's side (dispatch_shell.h)
// turns an invocation into a Call and the application into a CommandEnv.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "agent/apps.h"
#include "app/commands/app_commands.h"
#include "app/commands/pairing_commands.h"
#include "core/json/value.h"
#include "platform/result.h"

namespace zelm::app::commands {

// Whether the name is one of the 21 commands.
bool is_command(std::string_view name);

// What the commands reach besides their arguments.
struct CommandEnv {
  // The agent, or (null) the reason why it did not start.
  std::shared_ptr<agent::Agent> agent;
  std::string start_error;

  LanCalls lan;
  // The state query's compact JSON.
  std::function<Result<std::string, std::string>()> get_state;
  // The application's view switch and its quit-unless-a-block-runs.
  std::function<void(std::string view)> show_view;
  std::function<void()> quit_unless_locked;
  RemovalStarter start_removal = start_removal_process;
  agent::ProcessTable* processes = nullptr;  // null: the system's
};

// One call of the page.
struct Call {
  std::string command;
  // The arguments; none when the page sent raw bytes.
  std::optional<json::Value> args;
  std::string window_label;        // the calling window
  std::function<void()> hide_window;  // hides the calling window
};

// Runs a known command on this thread: the JSON text of its success value,
// or its failure text.
Result<std::string, std::string> run_command(const CommandEnv& env, const Call& call);

// Answers a call exactly once.
struct Answer {
  std::function<void(std::string json)> resolve;
  std::function<void(std::string text)> reject;
};
using Spawn = std::function<bool(std::function<void()> task)>;

// false (nothing started, the answer untouched) for an unknown name; else
// starts the command's task through `spawn` and returns true. When the pool
// no longer takes tasks the answer is dropped unanswered.
bool dispatch(std::shared_ptr<const CommandEnv> env, Call call, Answer answer,
              const Spawn& spawn);

}  // namespace zelm::app::commands
