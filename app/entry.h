// The program's entry: one executable, several roles, chosen by the
// command line. Options are whole arguments, matched exactly and case-
// sensitively at any position, checked in this order: `--service` (the
// service role, before everything else), `--install`, `--uninstall`;
// anything else is the tray app.
#pragma once

#include <string>
#include <vector>

namespace zelm::app {

enum class Role { Service, Install, Uninstall, Tray };

// The role for the arguments (without the program path).
Role choose_role(const std::vector<std::string>& args);

// Runs the role and gives the process exit code.
int run_main(const std::vector<std::string>& args);

}  // namespace zelm::app
