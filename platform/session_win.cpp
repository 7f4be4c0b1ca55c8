// Starting a program in the console session, Win32 half: the console
// session's user token and CreateProcessAsUserW on "winsta0\default".
#include "platform/session.h"

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <string>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

constexpr wchar_t kInteractiveDesktop[] = L"winsta0\\default";

// Releases an environment block made by CreateEnvironmentBlock.
class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(HANDLE token) {
    if (!CreateEnvironmentBlock(&block_, token, FALSE)) block_ = nullptr;
  }
  ~EnvironmentBlock() {
    if (block_ != nullptr) DestroyEnvironmentBlock(block_);
  }
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  void* get() const { return block_; }

 private:
  void* block_ = nullptr;
};

}  // namespace

Result<void, SessionLaunchError> start_in_console_session(const Path& exe,
                                                          const std::vector<std::string>& args) {
  const DWORD session = WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFF) {
    return Err(SessionLaunchError{SessionLaunchFailure::NoSession, {}});
  }
  HANDLE raw_token = nullptr;
  if (!WTSQueryUserToken(session, &raw_token)) {
    return Err(SessionLaunchError{SessionLaunchFailure::NoUserToken, last_os_error()});
  }
  win::ScopedHandle token(raw_token);
  // The user's own environment, nothing of the service's; without it the
  // program still starts (with the system's default environment).
  EnvironmentBlock environment(token.get());

  const std::wstring application = exe.wstring();
  std::wstring command_line = win::command_line(application, args);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring desktop = kInteractiveDesktop;
  si.lpDesktop = desktop.data();
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessAsUserW(
      token.get(), application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.get(), nullptr, &si, &pi);
  if (!ok) return Err(SessionLaunchError{SessionLaunchFailure::Start, last_os_error()});
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

namespace session_detail {

Result<void, OsError> start_as_user(const SessionUser&, const std::vector<std::string>&,
                                    const Path&, const std::vector<std::string>&) {
  return Err(os_error_from_code(ERROR_NOT_SUPPORTED));
}

}  // namespace session_detail

}  // namespace zelm::os

namespace zelm::os {

std::uint32_t current_session_id() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return 0;
  return session;
}

}  // namespace zelm::os
