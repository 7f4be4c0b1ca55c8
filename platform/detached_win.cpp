// Detached programs, Win32 half.
#include "platform/detached.h"

#include <windows.h>

#include "platform/support_win.h"

namespace zelm::os {

// CREATE_NO_WINDOW alone: the program gets a console of its own without a
// window, which the console programs it starts share. With DETACHED_PROCESS
// it would have none, and each of those would open a console window.
Result<void, OsError> start_detached(const Path& exe, std::string_view raw_arguments) {
  const std::wstring program = exe.wstring();
  std::wstring command = L"\"" + program + L"\" " + win::to_wide(raw_arguments);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &si, &pi)) {
    return Err(last_os_error());
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace zelm::os
