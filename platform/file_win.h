// Internal to the Win32 half of the OS layer: reaching a file below a folder
// that others may write without following a reparse point (a symbolic link,
// a junction) among the guarded path elements (file.h).
#pragma once

#include <windows.h>

#include <vector>

#include "platform/file.h"
#include "platform/support_win.h"

namespace zelm::os::win {

// The guarded folders above a path's last element, held open: each was
// checked to be a folder and no reparse point, and while it is held without
// delete sharing nobody can rename or remove it, so it cannot be swapped
// for a link meanwhile.
struct Guard {
  std::vector<ScopedHandle> folders;
};
Result<Guard, OsError> guard_folders(const Path& path, Unlinked unlinked);

// After opening a guarded last element with open_flags(): refuses a reparse
// point (the link itself was opened) and, when `regular_only` or guarded,
// anything that is no file on a disk (ERROR_BAD_FILE_TYPE).
Result<void, OsError> check_opened(HANDLE h, const Path& path, Unlinked unlinked, bool regular_only);

// FILE_ATTRIBUTE_NORMAL, with FILE_FLAG_OPEN_REPARSE_POINT when guarded.
DWORD open_flags(Unlinked unlinked);

}  // namespace zelm::os::win
