// Appending to a shared file (the log): open for appending, created when
// missing, shared for reading, writing and deleting so that another
// process may read it or rename it away meanwhile; and a file's size.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Appends all bytes in one write at the end of the file and closes it. Only
// a regular file is appended to (anything else: EINVAL; Windows
// ERROR_BAD_FILE_TYPE); opening never blocks; the last `unlinked` path
// elements are never links (file.h).
Result<void, OsError> append_to_file(const Path& path, std::string_view bytes,
                                     Unlinked unlinked = 1);

// The size of a file in bytes, read without opening it; a link among the
// last `unlinked` elements is refused.
Result<std::uint64_t, OsError> file_size_of(const Path& path, Unlinked unlinked = 1);

}  // namespace zelm::os
