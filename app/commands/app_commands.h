// The commands that act on the program rather than on the account's
// documents and need no window: running_apps (the programs running now, as
// the page's app picker lists them) and uninstall (starts the removal flow
// as a process of its own). The window commands are in dispatch_shell.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/apps.h"
#include "platform/result.h"

namespace zelm::app::commands {

struct RunningApp {
  std::string exe;   // as normalize_exe_name makes it
  std::string name;  // display_app_name of exe
  bool operator==(const RunningApp&) const = default;
};

// Every running program that add_app would accept, once, in ascending byte
// order of exe; empty when the process table cannot be read. Never fails.
std::vector<RunningApp> running_apps(agent::ProcessTable& table = agent::system_process_table());
// [{"exe":…,"name":…},…]
std::string to_json(const std::vector<RunningApp>& apps);

// Starts this executable with the one argument "--uninstall", not waited
// for; the operating-system error text when its path is unknown or it
// cannot be started.
using RemovalStarter = std::function<Result<void, std::string>()>;
Result<void, std::string> start_removal_process();

// Refused while a block is active ("Während eine Sperre läuft, lässt sich
// zelm nicht entfernen."); without an agent (a failed start) the removal
// starts without that check. The tray app goes on running either way.
Result<void, std::string> uninstall(agent::Agent* agent,
                                    const RemovalStarter& start = start_removal_process);

}  // namespace zelm::app::commands
