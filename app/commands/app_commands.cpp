/*
 * Turns the process table into a sorted list of distinct programs and that list into JSON, and
 * guards the start of the removal flow. A process entry first passes through normalize_exe_name,
 * which may drop it; the display name is derived from what is left. Removal is started through a
 * function passed in, so uninstall itself only decides whether that function runs.
 */
#include "app/commands/app_commands.h"

#include <algorithm>

#include "agent/texts.h"
#include "app/commands/command_texts.h"
#include "core/engine/block_view.h"
#include "core/json/writer.h"
#include "platform/process.h"

namespace zelm::app::commands {

std::vector<RunningApp> running_apps(agent::ProcessTable& table) {
  std::vector<std::string> names;
  for (const auto& p : table.list()) {
    if (auto exe = agent::normalize_exe_name(p.name)) names.push_back(std::move(*exe));
  }
  // unique removes neighbouring duplicates only, so the sort must come first: b.exe, a.exe, b.exe
  // ends as a.exe, b.exe.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<RunningApp> out;
  out.reserve(names.size());
  for (auto& exe : names) {
    std::string name = agent::display_app_name(exe);
    out.push_back(RunningApp{std::move(exe), std::move(name)});
  }
  return out;
}

std::string to_json(const std::vector<RunningApp>& apps) {
  std::string out;
  json::Writer w(out, json::Style::Compact);
  w.begin_array();
  for (const auto& a : apps) {
    w.begin_object();
    w.key("exe");
    w.string(a.exe);
    w.key("name");
    w.string(a.name);
    w.end_object();
  }
  w.end_array();
  return out;
}

Result<void, std::string> start_removal_process() {
  auto exe = os::current_exe();
  if (!exe) return Err(exe.error().text());
  auto child = os::spawn(*exe, {std::string(agent::kUninstallArg)}, false);
  if (!child) return Err(child.error().text());
  return {};  // the handle goes with `child`; the process runs on
}

Result<void, std::string> uninstall(agent::Agent* agent, const RemovalStarter& start) {
  // A null agent ends the test at its first half, so core is reached only when there is an agent.
  if (agent != nullptr && engine::effective_block(*agent->core).active) {
    return Err(std::string(kNoUninstallDuringBlockText));
  }
  return start();
}

}  // namespace zelm::app::commands
