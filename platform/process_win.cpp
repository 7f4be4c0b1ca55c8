// Processes on Windows: CreateProcessW with a command line quoted the way
// CommandLineToArgvW (and the C runtime) split it, WaitForSingleObject,
// TerminateProcess.
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <utility>

#include "platform/support_win.h"

namespace zelm::os {

namespace {

// Starts a child with CreateProcessW and keeps its process handle in a Child, through which wait
// and kill act until close releases it. wait stores the exit code and sets exited_; from then on
// wait and kill answer from the object without asking the system.
constexpr UINT kKilledExitCode = 1;

}  // namespace

std::uint32_t current_pid() { return ::GetCurrentProcessId(); }

bool process_running(std::uint32_t pid) {
  if (pid == 0) return true;  // the idle process
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // A free id is an invalid parameter; anything else (access denied) is a
  // process that is there.
  if (h == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  win::ScopedHandle process(h);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return true;
  return code == STILL_ACTIVE;
}

std::vector<std::string> utf8_args(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(win::to_utf8(wide[i]));
  ::LocalFree(wide);
  return out;
}

Result<Path, OsError> current_exe() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Err(last_os_error());
    // A buffer that is too small gives a cut-off path and n equal to its size, so only a smaller n
    // proves the path complete. Otherwise the size doubles, 260 to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return Path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

void Child::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

Result<int, OsError> Child::wait() {
  if (exited_) return exit_code_;
  // A default-constructed or moved-from Child holds -1 and has no process to wait for.
  if (handle_ == -1) return Err(os_error_from_code(ERROR_INVALID_HANDLE));
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (::WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return Err(last_os_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(h, &code)) return Err(last_os_error());
  exited_ = true;
  // Codes above INT_MAX turn negative: 0xC0000005 comes out as -1073741819.
  exit_code_ = static_cast<int>(code);
  return exit_code_;
}

Result<void, OsError> Child::kill() {
  if (exited_) return {};
  if (handle_ == -1) return Err(os_error_from_code(ERROR_INVALID_HANDLE));
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (!::TerminateProcess(h, kKilledExitCode)) {
    // Access denied is what a process that has already ended answers.
    OsError e = last_os_error();
    // The zero timeout only asks whether the process has ended. The error was taken before this
    // call, which may overwrite the thread's last error.
    if (::WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return {};
    return Err(std::move(e));
  }
  return {};
}

Result<Child, OsError> spawn(const Path& exe, const std::vector<std::string>& args,
                             bool hide_window) {
  const std::wstring exe_w = Path(exe).make_preferred().native();
  std::wstring cmd = win::command_line(exe_w, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (hide_window ? CREATE_NO_WINDOW : 0);
  if (!::CreateProcessW(exe_w.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        nullptr, &si, &pi)) {
    return Err(last_os_error());
  }
  ::CloseHandle(pi.hThread);
  return Child::adopt(reinterpret_cast<std::intptr_t>(pi.hProcess), pi.dwProcessId);
}

}  // namespace zelm::os
