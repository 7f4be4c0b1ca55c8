// OS errors on Linux: errno and strerror's text.
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace zelm::os {
namespace {

// strerror_r comes in two flavours; both are handled by overload.
[[maybe_unused]] const char* pick(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* pick(const char* msg, const char*) { return msg; }

}  // namespace

OsError os_error_from_code(int code) {
  char buf[256] = {};
  const char* msg = pick(::strerror_r(code, buf, sizeof buf), buf);
  OsError e;
  e.code = code;
  e.message = msg != nullptr && *msg != '\0' ? msg : "Unknown error " + std::to_string(code);
  return e;
}

OsError last_os_error() { return os_error_from_code(errno); }

bool OsError::is_not_found() const { return code == ENOENT || code == ENOTDIR; }

bool OsError::is_too_large() const { return code == EFBIG; }

OsError timed_out_error() { return os_error_from_code(ETIMEDOUT); }

OsError too_large_error() { return os_error_from_code(EFBIG); }

}  // namespace zelm::os
