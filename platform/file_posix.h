// Internal to the POSIX half of the OS layer: reaching a file below a folder
// that others may write, one path element at a time, without following a
// link among the guarded ones.
#pragma once

#include <fcntl.h>

#include <string>

#include "platform/file.h"
#include "platform/support_posix.h"

namespace zelm::os::posix {

// The folder that holds the path's last element, and that element's name:
// what the *at() calls take. Without guarded elements the folder is the
// current one and the name the whole path (links followed as usual).
struct Located {
  ScopedFd dir;
  std::string name;
  int at() const { return dir.valid() ? dir.get() : AT_FDCWD; }
};

// Opens the folders above the last element: those above the guarded part
// as the system resolves them, the guarded ones with O_NOFOLLOW. A link
// there fails with ELOOP, its path in the error.
Result<Located, OsError> locate(const Path& path, Unlinked unlinked);

// O_NOFOLLOW when the last element is guarded.
inline int nofollow_if(Unlinked unlinked) { return unlinked > 0 ? O_NOFOLLOW : 0; }

// ELOOP for a link at `name` in `at` when an open or a call with
// O_NOFOLLOW / AT_SYMLINK_NOFOLLOW failed (Linux gives ENOTDIR or ELOOP
// depending on the flags), with the link's path; else the error as it was.
OsError refine_link_error(int at, const std::string& name, const Path& shown, int err);

// Opens the last element of `path` with `flags` (never blocking, never a
// controlling terminal; the descriptor is left blocking) and makes sure it
// is a regular file when it is guarded or `regular_only`: EINVAL otherwise.
Result<ScopedFd, OsError> open_file(const Path& path, int flags, Unlinked unlinked,
                                    bool regular_only);

}  // namespace zelm::os::posix
