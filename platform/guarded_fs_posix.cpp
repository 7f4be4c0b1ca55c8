// Prepared places, Linux half: lstat, unlink, the owner's uid.
#include "platform/guarded_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/syscalls_posix.h"

namespace zelm::os {

Result<bool, OsError> remove_if_regular_file(const Path& path) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return Err(last_os_error());
  }
  if (!S_ISREG(st.st_mode)) return false;
  // Swapped for a link since: unlink removes the link, never its target.
  if (posix::sys().unlinkat(AT_FDCWD, path.c_str(), 0) != 0) {
    if (errno == ENOENT || errno == EISDIR) return false;
    return Err(last_os_error());
  }
  return true;
}

Result<bool, OsError> owned_by_system(const Path& path) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(last_os_error());
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

}  // namespace zelm::os
