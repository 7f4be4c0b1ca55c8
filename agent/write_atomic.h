// The agent's file writer (status files, hosts file, secrets): the bytes go
// to a temporary file beside the target, ".{file name}.{process id}.tmp",
// which is then renamed over the target, so a reader sees the old or the
// new file, never a part. The process id keeps the service and the tray app
// from ever sharing a temporary file.
//
// Status files are rewritten every second and may lose their last write in
// a power cut; the hosts file and the secrets may not, so they ask for
// Durability::Flushed: the temporary file reaches the disk before the
// rename, and the folder entry after it, as does the folder's own entry in
// the folder above (which a first write may have created).
//
// A writer that is killed between creating and renaming its temporary file
// leaves it behind. The first write of a target in a process first removes
// such leftovers of that target (remove_stale_temp_files), so a restarted
// service or tray app cleans up after the one that died; later writes of
// the same target do not list the folder again (other users may fill it).
#pragma once

#include <string_view>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::agent {

enum class Durability { Lazy, Flushed };

// Whether the new file takes the owner and permissions of the file it
// replaces (the hosts file: the administrator's choice).
enum class Permissions { Default, KeepOld };

// 1. Creates the target's folder ("." when the path has none) with every
//    missing parent. 2. Writes all bytes to the temporary file (created or
//    emptied); on failure it is left behind. 3. With KeepOld, gives it the
//    owner and permissions of the existing target. 4. Renames it over the
//    target, without waiting for a program that holds the target open; on
//    failure it is deleted. Returns the first system error. The last
//    `unlinked` path elements are never links (platform/file.h).
Result<void, os::OsError> write_atomic(const os::Path& path, std::string_view bytes,
                                       Durability durability = Durability::Lazy,
                                       os::Unlinked unlinked = 0,
                                       Permissions permissions = Permissions::Default);

// The temporary file write_atomic uses for `path` in this process.
os::Path atomic_temp_path(const os::Path& path);

// Removes the temporary files of `path` that writers which no longer run
// left beside it: ".{file name}.{process id}.tmp" (the id in decimal,
// without leading zeros) whose process id is not this process's and names
// no running process, and only when it is a regular file; a link, folder
// or other entry of that name stays, and a link's target is never touched.
// Failures are ignored.
void remove_stale_temp_files(const os::Path& path);

}  // namespace zelm::agent
