// The program's entry: one executable, several roles, chosen by the
// command line and the environment. Options are whole arguments, matched
// exactly and case-sensitively at any position; none takes a value, and
// every other argument (`--welcome` among them) is ignored.
//
//   --service      the service role, before everything else
//   --install      the install role
//   --uninstall    the removal role
//   (none of them) the tray app:
//   --portable     skips the install check; so does ZELM_PORTABLE, set to
//                  any value, also the empty one
//   --autostart    no pairing view at start (the Run value and the
//                  service's relaunch give it)
//   ZELM_DRY_RUN   exactly "1": the agent ends no programs
//
// The tray app, in this order: the install check (a copy that is not the
// installed one runs the install prompt instead), the session's
// single-instance claim (a second start signals the running tray app's
// show event and ends with code 0), the show event, then the tray app.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelm::app {

enum class Role { Service, Install, Uninstall, Tray };

// The role for the arguments (without the program path).
Role choose_role(const std::vector<std::string>& args);

struct Options {
  Role role = Role::Tray;
  bool portable = false;
  bool autostart = false;
  bool dry_run = false;
  bool operator==(const Options&) const = default;
};

// The environment as the options see it.
struct OptionEnv {
  bool portable_set = false;              // ZELM_PORTABLE exists
  std::optional<std::string> dry_run;     // ZELM_DRY_RUN as text; none when unset or not Unicode
};
OptionEnv system_option_env();

Options read_options(const std::vector<std::string>& args, const OptionEnv& env);

// Runs the role and gives the process exit code.
int run_main(const std::vector<std::string>& args);

}  // namespace zelm::app
