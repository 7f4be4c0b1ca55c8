// The operating system's failure: its code and message.
//
// Shown to users, written to logs and documents as the system's message for
// the code followed by " (os error N)": "Access is denied. (os error 5)" on
// an English Windows, "Permission denied (os error 13)" on Linux.
#pragma once

#include <string>

namespace zelm::os {

struct OsError {
  int code = 0;          // errno on Linux, GetLastError() on Windows
  std::string message;   // the system's text for code (UTF-8), without trailing line break
  // Set when the failure lies on the way to the path asked for: the element
  // that was refused (a link or reparse point), as the system writes it.
  std::string path;

  // message + " (os error " + code + ")"
  std::string text() const;
  // Win32 2, 3, 15, 53, 67; POSIX ENOENT, ENOTDIR.
  bool is_not_found() const;
  // A file larger than the reader's bound (EFBIG; ERROR_FILE_TOO_LARGE).
  bool is_too_large() const;
};

// The error of the last failed system call of this thread
// (errno, GetLastError()).
OsError last_os_error();
// The error for a known code.
OsError os_error_from_code(int code);
// A wait that ran out of time (ETIMEDOUT; Windows WAIT_TIMEOUT).
OsError timed_out_error();
// A file or document larger than its bound (EFBIG; Windows ERROR_FILE_TOO_LARGE).
OsError too_large_error();

}  // namespace zelm::os
