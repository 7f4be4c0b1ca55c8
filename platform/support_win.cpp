// Writing a buffer whole and the UTF-8 <-> UTF-16 conversions for the
// Win32 half of the OS layer.
#include "platform/support_win.h"

#include <algorithm>
#include <climits>

namespace zelm::os::win {

bool write_all(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data() + done, static_cast<DWORD>(chunk), &n, nullptr)) return false;
    done += n;
  }
  return true;
}

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

namespace {

// Appends one argument: quoted when empty or holding blanks or quotes;
// backslashes are literal except before a quote, where each one is doubled.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    if (ch == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    backslashes = 0;
    cmd.push_back(ch);
  }
  // Before the closing quote every backslash is doubled.
  cmd.append(backslashes * 2, L'\\');
  cmd.push_back(L'"');
}

}  // namespace

std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring cmd = L"\"" + program + L"\"";
  for (const auto& a : args) {
    cmd.push_back(L' ');
    append_quoted(cmd, to_wide(a));
  }
  return cmd;
}

}  // namespace zelm::os::win
