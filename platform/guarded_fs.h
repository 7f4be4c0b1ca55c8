// Two checks for places that other users may have prepared before a
// process with the highest rights works there: removing a file only when
// it is a plain file, and telling whether a folder belongs to the system.
// Neither follows a link at the path itself (Windows: a reparse point);
// the folders above it are resolved as usual.
#pragma once

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Deletes `path` when it is a regular file (a hard link goes as a name
// only): true. A link, folder, device, FIFO or socket at `path`, or nothing
// there, is left alone: false. Windows: opened without following a reparse
// point and deleted through that handle, so nothing can be swapped in
// between; Linux: unlink never follows the link it removes.
Result<bool, OsError> remove_if_regular_file(const Path& path);

// Whether `path` itself (a link is judged as the link) is owned by the
// system or by this process's own account, never another user: Linux: by
// root or this process's effective user; Windows: by LocalSystem, the
// Administrators group, TrustedInstaller, this process's user or its
// default owner for new objects (an elevated token's is the Administrators
// group). A missing path is an error.
Result<bool, OsError> owned_by_system(const Path& path);

}  // namespace zelm::os
