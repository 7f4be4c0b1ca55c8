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

// Appends all bytes in one write at the end of the file and closes it.
Result<void, OsError> append_to_file(const Path& path, std::string_view bytes);

// The size of a file in bytes.
Result<std::uint64_t, OsError> file_size_of(const Path& path);

}  // namespace zelm::os
