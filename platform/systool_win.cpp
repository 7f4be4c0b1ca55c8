// System programs, Win32 half: CreateProcessW on the full path in the
// system folder, without a console window, with only the standard handles
// inherited.
#include "platform/systool.h"

#include <windows.h>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

constexpr std::string_view kIpconfig = "ipconfig";
constexpr std::string_view kFlushDnsArg = "/flushdns";
constexpr wchar_t kExeSuffix[] = L".exe";

HANDLE open_null(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

}  // namespace

Result<Path, OsError> system_tool_path(std::string_view name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos || name == "." ||
      name == "..") {
    return Err(os_error_from_code(ERROR_FILE_NOT_FOUND));
  }
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0) return Err(last_os_error());
  std::wstring dir;
  if (n > MAX_PATH) {
    dir.resize(n);
    UINT m = GetSystemDirectoryW(dir.data(), n);
    if (m == 0 || m >= n) return Err(last_os_error());
    dir.resize(m);
  } else {
    dir.assign(buf, n);
  }
  Path p = Path(dir) / (win::to_wide(name) + kExeSuffix);
  DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Err(last_os_error());
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Err(os_error_from_code(ERROR_FILE_NOT_FOUND));
  return p;
}

Result<ToolRun, OsError> run_system_tool(std::string_view name,
                                         const std::vector<std::string>& args,
                                         ToolOutput output) {
  auto exe = system_tool_path(name);
  if (!exe) return Err(exe.error());

  std::wstring cmd = win::command_line(exe->wstring(), args);

  win::ScopedHandle in(open_null(GENERIC_READ));
  if (!in.valid()) return Err(last_os_error());
  win::ScopedHandle read_end, write_end, null_err;
  if (output != ToolOutput::Discard) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return Err(last_os_error());
    read_end = win::ScopedHandle(r);
    write_end = win::ScopedHandle(w);
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  } else {
    write_end = win::ScopedHandle(open_null(GENERIC_WRITE));
    if (!write_end.valid()) return Err(last_os_error());
  }

  HANDLE err = write_end.get();
  if (output == ToolOutput::StdoutOnly) {
    null_err = win::ScopedHandle(open_null(GENERIC_WRITE));
    if (!null_err.valid()) return Err(last_os_error());
    err = null_err.get();
  }

  // Inherit exactly these handles, not whatever else another thread made
  // inheritable at this moment.
  HANDLE inherit[3] = {in.get(), write_end.get(), err};
  const SIZE_T inherit_size = (err == write_end.get() ? 2 : 3) * sizeof(HANDLE);
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::string attr_buf(attr_size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return Err(last_os_error());
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 inherit_size, nullptr, nullptr)) {
    OsError e = last_os_error();
    DeleteProcThreadAttributeList(attrs);
    return Err(e);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = write_end.get();
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(exe->c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                           nullptr, nullptr, &si.StartupInfo, &pi);
  OsError start_error = ok ? OsError{} : last_os_error();
  DeleteProcThreadAttributeList(attrs);
  write_end.reset();
  null_err.reset();
  in.reset();
  if (!ok) return Err(start_error);
  win::ScopedHandle process(pi.hProcess);
  win::ScopedHandle thread(pi.hThread);

  ToolRun run;
  if (read_end.valid()) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(read_end.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
      run.output.append(buf, got);
    }
  }
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return Err(last_os_error());
  DWORD code = 1;
  if (!GetExitCodeProcess(process.get(), &code)) return Err(last_os_error());
  run.exit_code = static_cast<int>(code);
  return run;
}

void flush_dns_cache(const ToolRunner& run) {
  (void)run(kIpconfig, {std::string(kFlushDnsArg)}, ToolOutput::Discard);
}

}  // namespace zelm::os
