// Administrator rights, Linux half: euid 0, and pkexec.
#include "platform/elevation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/systool.h"

namespace zelm::os {
namespace {

constexpr std::string_view kPkexec = "pkexec";
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
constexpr std::string_view kEnvTool = "env";
// pkexec starts the program with a clean environment; these alone are
// handed on, so the elevated program's dialogs appear on the user's
// display. None of them names a folder the program works on.
constexpr const char* kDisplayVars[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                        "XDG_RUNTIME_DIR"};

class Pkexec final : public ElevationShell {
 public:
  Result<std::optional<Child>, OsError> start(const Path& exe,
                                              std::string_view arguments) override {
    auto pkexec = system_tool_path(kPkexec);
    if (!pkexec) return Err(pkexec.error());
    std::vector<std::string> args;
    std::vector<std::string> display;
    for (const char* name : kDisplayVars) {
      if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
        display.push_back(std::string(name) + "=" + v);
      }
    }
    if (auto env = system_tool_path(kEnvTool); env && !display.empty()) {
      args.push_back(env->string());
      args.insert(args.end(), display.begin(), display.end());
    }
    args.push_back(exe.string());
    if (!arguments.empty()) args.emplace_back(arguments);
    auto child = spawn(*pkexec, args);
    if (!child) return Err(child.error());
    return std::optional<Child>(std::move(*child));
  }

  std::optional<OsError> refusal(int exit_code) const override {
    if (exit_code == kPkexecDismissed || exit_code == kPkexecNotAuthorized) {
      return os_error_from_code(EACCES);
    }
    return std::nullopt;
  }
};

}  // namespace

bool is_elevated() { return ::geteuid() == 0; }

ElevationShell& system_elevation_shell() {
  static Pkexec shell;
  return shell;
}

}  // namespace zelm::os
