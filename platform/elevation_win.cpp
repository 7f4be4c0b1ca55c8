// Administrator rights, Win32 half: IsUserAnAdmin and the "runas" verb.
#include "platform/elevation.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/support_win.h"

namespace zelm::os {

bool is_elevated() { return IsUserAnAdmin() != FALSE; }

Result<std::uint32_t, ElevationError> run_elevated_and_wait(const Path& exe,
                                                            std::string_view arguments) {
  const std::wstring file = exe.wstring();
  const std::wstring params = win::to_wide(arguments);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.nShow = SW_NORMAL;
  if (!ShellExecuteExW(&info)) {
    return Err(ElevationError{ElevationFailure::NotStarted, last_os_error()});
  }
  // Without a process handle nothing tells whether the program ran at all.
  if (info.hProcess == nullptr) return Err(ElevationError{ElevationFailure::OutcomeUnknown, {}});
  win::ScopedHandle process(info.hProcess);
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return Err(ElevationError{ElevationFailure::OutcomeUnknown, last_os_error()});
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    return Err(ElevationError{ElevationFailure::OutcomeUnknown, last_os_error()});
  }
  return static_cast<std::uint32_t>(code);
}

}  // namespace zelm::os
