// OS errors on Windows: GetLastError() and FormatMessageW's text in the
// system's language, as UTF-8, without the trailing line break.
#include "platform/os_error.h"

#include <windows.h>

#include "platform/support_win.h"

namespace zelm::os {

// Looks up the system's text for a code and packs both into an OsError. last_os_error feeds it the
// calling thread's code, so it has to run before another system call overwrites that. The is_
// methods judge by the code alone, since the text varies with the system's language.
OsError os_error_from_code(int code) {
  wchar_t buf[2048];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buf, static_cast<DWORD>(std::size(buf)),
                             nullptr);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
  OsError e;
  e.code = code;
  // n is 0 when the lookup fails, for instance for a code the system has no text for; the message
  // then still carries the number.
  e.message = n > 0 ? win::to_utf8(std::wstring_view(buf, n))
                    : "Unknown error " + std::to_string(code);
  return e;
}

OsError last_os_error() { return os_error_from_code(static_cast<int>(::GetLastError())); }

bool OsError::is_not_found() const {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:   // 2
    case ERROR_PATH_NOT_FOUND:   // 3
    case ERROR_INVALID_DRIVE:    // 15
    case ERROR_BAD_NETPATH:      // 53
    case ERROR_BAD_NET_NAME:     // 67
      return true;
    default:
      return false;
  }
}

bool OsError::is_too_large() const { return code == ERROR_FILE_TOO_LARGE; }

OsError timed_out_error() { return os_error_from_code(WAIT_TIMEOUT); }

OsError too_large_error() { return os_error_from_code(ERROR_FILE_TOO_LARGE); }

}  // namespace zelm::os
