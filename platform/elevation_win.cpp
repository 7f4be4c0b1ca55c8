// Administrator rights, Win32 half: IsUserAnAdmin and the "runas" verb.
#include "platform/elevation.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

class ShellRunas final : public ElevationShell {
 public:
  Result<std::optional<Child>, OsError> start(const Path& exe,
                                              std::string_view arguments) override {
    const std::wstring file = exe.wstring();
    const std::wstring params = win::to_wide(arguments);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_NORMAL;
    if (!ShellExecuteExW(&info)) return Err(last_os_error());
    // The shell may hand the start to a running program and give no handle.
    if (info.hProcess == nullptr) return std::optional<Child>();
    return std::optional<Child>(Child::adopt(reinterpret_cast<std::intptr_t>(info.hProcess),
                                             GetProcessId(info.hProcess)));
  }

  std::optional<OsError> refusal(int) const override { return std::nullopt; }
};

}  // namespace

bool is_elevated() { return IsUserAnAdmin() != FALSE; }

ElevationShell& system_elevation_shell() {
  static ShellRunas shell;
  return shell;
}

}  // namespace zelm::os
