// Copying a file over another one, and the full path of a running
// program's executable file.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Copies the file `from` over `to` (created or replaced), with the
// executable permission of the source.
// Windows: CopyFileW, which fails with a sharing violation while the target
// runs as a program; callers retry. Linux: the bytes go into a temporary
// file beside the target (".<name>.<pid>.tmp"), which is flushed and then
// renamed over the target, so a running copy keeps its old file and a
// reader never sees half a program; the temporary file is removed after a
// failure. Neither follows a symbolic link at `to`.
Result<void, OsError> copy_file_over(const Path& from, const Path& to);

// The full path of the executable file of the process `pid`.
// Windows: OpenProcess with the right to query limited information and
// QueryFullProcessImageNameW (at most 1024 UTF-16 units). Linux: the link
// /proc/<pid>/exe.
Result<Path, OsError> process_image_path(std::uint32_t pid);

}  // namespace zelm::os
