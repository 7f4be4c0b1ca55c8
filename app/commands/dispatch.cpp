/*
 * Maps a command name and its arguments to the function that carries it out, and the result to
 * JSON text or a failure text. dispatch tests the name and hands a task to spawn; in that task
 * run_command first serves the commands that can do without an agent, then reads the keyed
 * arguments into locals, checks the agent and calls with_agent. This order decides which failure a
 * caller sees when several apply. The environment is shared and const, and nothing is kept between
 * calls.
 */
#include "app/commands/dispatch.h"

#include <array>
#include <utility>

#include "app/commands/args.h"
#include "app/commands/command_texts.h"
#include "app/commands/emergency_commands.h"
#include "app/commands/profile_commands.h"
#include "core/json/writer.h"

namespace zelm::app::commands {
namespace {

// A new command needs an entry here and a branch in run_command or with_agent; without the entry,
// dispatch returns false before any task starts. The size is written out: removing a name without
// lowering it leaves an empty view at the end, which is_command would match with an empty name.
constexpr std::array<std::string_view, 21> kCommands = {
    "get_state",       "pairing_offer",     "cancel_pairing",     "clear_paired",
    "set_on_this_device", "set_full_screen", "add_app",           "remove_app",
    "add_domain",      "remove_domain",     "running_apps",       "remove_device",
    "leave_account",   "request_emergency", "complete_emergency", "cancel_emergency",
    "sync_now",        "open_view",         "hide_window",        "quit_app",
    "uninstall"};

constexpr std::string_view kNull = "null";

// Success values travel as JSON text, so a plain text such as a.exe must be quoted and escaped
// before it is an answer.
std::string json_string(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

using Outcome = Result<std::string, std::string>;

Outcome null_or(Result<void, std::string> r) {
  if (!r) return Err(std::move(r).error());
  return std::string(kNull);
}

Outcome string_or(Result<std::string, std::string> r) {
  if (!r) return Err(std::move(r).error());
  return json_string(*r);
}

// The commands with their arguments already read; `agent` is there.
Outcome with_agent(agent::Agent& a, const CommandEnv& env, std::string_view name,
                   const std::string& id, const std::string& second, bool on,
                   const std::optional<std::string>& typed) {
  if (name == "pairing_offer") {
    auto offer = pairing_offer(a, env.lan);
    if (!offer) return Err(std::move(offer).error());
    return to_json(*offer);
  }
  // The comma operator runs the call, which has no result to report, and then yields the null
  // text; the other commands written this way work alike.
  if (name == "cancel_pairing") return cancel_pairing(a, env.lan), std::string(kNull);
  if (name == "clear_paired") return clear_paired(a), std::string(kNull);
  if (name == "set_on_this_device") return null_or(set_on_this_device(a, id, on));
  if (name == "set_full_screen") return null_or(set_full_screen(a, id));
  if (name == "add_app") return string_or(add_app(a, id, second));
  if (name == "remove_app") return null_or(remove_app(a, id, second));
  if (name == "add_domain") return string_or(add_domain(a, id, second));
  if (name == "remove_domain") return null_or(remove_domain(a, id, second));
  if (name == "remove_device") return null_or(remove_device(a, id));
  if (name == "leave_account") return null_or(leave_account(a, env.lan));
  if (name == "request_emergency") return null_or(request_emergency(a, id, second));
  if (name == "complete_emergency") return null_or(complete_emergency(a, id, typed));
  if (name == "cancel_emergency") return cancel_emergency(a, id), std::string(kNull);
  if (name == "sync_now") return sync_now(a, env.lan), std::string(kNull);
  return Err(command_not_found(name));
}

}  // namespace

bool is_command(std::string_view name) {
  for (auto c : kCommands) {
    if (c == name) return true;
  }
  return false;
}

Outcome run_command(const CommandEnv& env, const Call& call) {
  const std::string_view name = call.command;
  // args refers to call.command and call.args without copying them, so both must stay unchanged
  // until this function returns.
  const Args args = call.args ? Args(name, *call.args) : Args::bytes(name);

  // Commands without the shared state.
  if (name == "running_apps") {
    return to_json(running_apps(env.processes ? *env.processes : agent::system_process_table()));
  }
  if (name == "open_view") {
    auto view = args.text("view");
    // The view is read before show_view is tested, so a faulty argument fails even when no view
    // switch is set.
    if (!view) return Err(std::move(view).error());
    if (env.show_view) env.show_view(std::move(*view));
    return std::string(kNull);
  }
  if (name == "hide_window") {
    // A call from a window with another label still answers null, but hides nothing.
    if (call.window_label == kMainWindowLabel && call.hide_window) call.hide_window();
    return std::string(kNull);
  }
  if (name == "quit_app") {
    if (env.quit_unless_locked) env.quit_unless_locked();
    return std::string(kNull);
  }
  // The shared state, even without an agent.
  if (name == "get_state") {
    if (!env.get_state) return Err(command_not_found(name));
    return env.get_state();
  }
  // The agent may be null here, a case uninstall handles itself, so this line must stay above the
  // agent check.
  if (name == "uninstall") return null_or(uninstall(env.agent.get(), env.start_removal));

  // The keyed arguments in their order, then the agent.
  std::string id;
  std::string second;
  bool on = false;
  std::optional<std::string> typed;
  // Lists the commands without an id. A new one that takes none must be added, or its calls fail
  // on the missing key.
  const bool takes_id = name != "pairing_offer" && name != "cancel_pairing" &&
                        name != "clear_paired" && name != "leave_account" && name != "sync_now";
  if (takes_id) {
    auto r = args.text("id");
    if (!r) return Err(std::move(r).error());
    id = std::move(*r);
  }
  // Stays empty for a command without a second text. For add_app with {"input":"a.exe","id":"p1"},
  // id becomes p1 and second a.exe; if both keys are missing, the fault names id, since it is read
  // first.
  std::string_view second_key;
  if (name == "add_app" || name == "add_domain") second_key = "input";
  if (name == "remove_app") second_key = "exe";
  if (name == "remove_domain") second_key = "domain";
  if (name == "request_emergency") second_key = "kind";
  if (!second_key.empty()) {
    auto r = args.text(second_key);
    if (!r) return Err(std::move(r).error());
    second = std::move(*r);
  }
  if (name == "set_on_this_device") {
    auto r = args.flag("on");
    if (!r) return Err(std::move(r).error());
    on = *r;
  }
  if (name == "complete_emergency") {
    auto r = args.optional_text("typed");
    if (!r) return Err(std::move(r).error());
    typed = std::move(*r);
  }

  // Tested after the arguments, so a faulty call gets its argument fault even when the agent did
  // not start.
  if (!env.agent) return Err(env.start_error);
  return with_agent(*env.agent, env, name, id, second, on, typed);
}

bool dispatch(std::shared_ptr<const CommandEnv> env, Call call, Answer answer,
              const Spawn& spawn) {
  if (!is_command(call.command)) return false;
  // Copies of the task share this one answer, as std::function may copy what it holds.
  auto shared_answer = std::make_shared<Answer>(std::move(answer));
  // A task the pool no longer takes drops its answer, which the shell then
  // rejects as unanswered; the name was known all the same.
  (void)spawn([env = std::move(env), call = std::move(call), shared_answer] {
    // The task owns env and call, so it can run after dispatch has returned.
    auto outcome = run_command(*env, call);
    if (outcome) {
      shared_answer->resolve(std::move(*outcome));
    } else {
      shared_answer->reject(std::move(outcome).error());
    }
  });
  return true;
}

}  // namespace zelm::app::commands
