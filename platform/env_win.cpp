// Environment and well-known folders, Win32 half.
#include "platform/env.h"

#include <windows.h>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

constexpr std::string_view kProgramDataVar = "ProgramData";
constexpr wchar_t kProgramDataFallback[] = L"C:\\ProgramData";
constexpr std::string_view kProgramW6432Var = "ProgramW6432";
constexpr std::string_view kProgramFilesVar = "ProgramFiles";
constexpr wchar_t kProgramFilesFallback[] = L"C:\\Program Files";
constexpr std::string_view kSystemRootVar = "SystemRoot";
constexpr wchar_t kSystemRootFallback[] = L"C:\\Windows";
constexpr wchar_t kHostsUnderSystemRoot[] = L"System32\\drivers\\etc\\hosts";

std::optional<std::wstring> raw_env(const std::wstring& name) {
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) {
    // 0 with no error: set, but empty.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  for (;;) {
    std::wstring buf(n, L'\0');
    SetLastError(ERROR_SUCCESS);
    DWORD got = GetEnvironmentVariableW(name.c_str(), buf.data(), n);
    if (got == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (got < n) {
      buf.resize(got);
      return buf;
    }
    n = got;  // grew between the calls
  }
}

// Whether every surrogate is part of a pair.
bool is_valid_utf16(std::wstring_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    wchar_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool env_exists(std::string_view name) { return raw_env(win::to_wide(name)).has_value(); }

std::optional<Path> env_path(std::string_view name) {
  auto v = raw_env(win::to_wide(name));
  if (!v) return std::nullopt;
  return Path(*v);
}

std::optional<std::string> env_text(std::string_view name) {
  auto v = raw_env(win::to_wide(name));
  if (!v || !is_valid_utf16(*v)) return std::nullopt;
  return win::to_utf8(*v);
}

Result<void, OsError> set_env(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableW(win::to_wide(name).c_str(), win::to_wide(value).c_str())) {
    return Err(last_os_error());
  }
  return {};
}

Result<void, OsError> unset_env(std::string_view name) {
  if (!SetEnvironmentVariableW(win::to_wide(name).c_str(), nullptr) &&
      GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return Err(last_os_error());
  }
  return {};
}

std::optional<Path> env_absolute_path(std::string_view name) {
  auto v = raw_env(win::to_wide(name));
  if (!v || v->empty()) return std::nullopt;
  Path p(*v);
  // "C:\x" and "\\server\share" are absolute; "x", "C:x" and "\x" follow
  // the current drive or folder.
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const bool unc = v->size() > 2 && sep((*v)[0]) && sep((*v)[1]) && !sep((*v)[2]);
  if (!p.is_absolute() && !unc) return std::nullopt;
  return p;
}

Path machine_data_root() {
  return env_absolute_path(kProgramDataVar).value_or(Path(kProgramDataFallback));
}

Path program_files_root() {
  if (auto v = env_absolute_path(kProgramW6432Var)) return *v;
  if (auto v = env_absolute_path(kProgramFilesVar)) return *v;
  return Path(kProgramFilesFallback);
}

std::string program_file_name(std::string_view stem) { return std::string(stem) + ".exe"; }

Path system_hosts_path() {
  Path root = env_absolute_path(kSystemRootVar).value_or(Path(kSystemRootFallback));
  return root / kHostsUnderSystemRoot;
}

std::string host_name() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return {};
  buf.resize(n);
  return win::to_utf8(buf);
}

}  // namespace zelm::os
