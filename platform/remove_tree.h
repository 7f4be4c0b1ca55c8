// Deleting a folder with everything in it, without ever following a link:
// a symbolic link, a junction or another reparse point inside the folder
// is removed itself, never what it points to. The folder lies where users
// may write, and the caller may run with the highest rights.
#pragma once

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Removes `dir` and its contents (a link at `dir` itself is removed as a
// link). Goes on after a failure and reports the first; a missing `dir` is
// success.
Result<void, OsError> remove_tree(const Path& dir);

}  // namespace zelm::os
