#include "agent/write_atomic.h"

#include <string>

#include "agent/texts.h"
#include "core/unicode/utf8.h"
#include "platform/process.h"

namespace zelm::agent {
namespace {

os::Path folder_of(const os::Path& path) {
  os::Path parent = path.parent_path();
  return parent.empty() ? os::Path(".") : parent;
}

}  // namespace

os::Path atomic_temp_path(const os::Path& path) {
  std::string name = path.has_filename() ? os::path_text(path.filename()) : std::string();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = std::string(kTempNameFallback);
  std::string temp = std::string(kTempPrefix) + name + "." + std::to_string(os::current_pid()) +
                     std::string(kTempSuffix);
  return folder_of(path) / os::path_from_utf8(temp);
}

Result<void, os::OsError> write_atomic(const os::Path& path, std::string_view bytes,
                                       Durability durability, os::Unlinked unlinked,
                                       Permissions permissions) {
  os::Path folder = folder_of(path);
  const os::Unlinked folder_levels = unlinked > 0 ? unlinked - 1 : 0;
  if (auto r = os::create_dirs(folder, folder_levels); !r) return r;
  os::Path temp = atomic_temp_path(path);
  bool flush = durability == Durability::Flushed;
  // The temp name is predictable and the folder may be writable by users
  // while this process runs with full rights: a leftover (or a planted link
  // or hard link) goes first, so the write can only create a new file.
  (void)os::remove_file(temp, unlinked);
  if (auto r = os::write_file(temp, bytes, flush, unlinked > 0 ? unlinked : 1); !r) return r;
  if (permissions == Permissions::KeepOld) {
    if (auto r = os::copy_owner_and_mode(path, temp); !r) {
      (void)os::remove_file(temp, unlinked);
      return r;
    }
  }
  if (auto r = os::rename_replace(temp, path, os::RenameRetry::Once, unlinked); !r) {
    (void)os::remove_file(temp, unlinked);
    return r;
  }
  if (flush) {
    (void)os::flush_dir(folder, folder_levels);
    // The folder may have been created just now (the first secret): its
    // own entry must reach the disk too, or a power cut takes the folder
    // and the file with it.
    const os::Path above = folder.parent_path();
    if (!above.empty() && above != folder) {
      (void)os::flush_dir(above, folder_levels > 0 ? folder_levels - 1 : 0);
    }
  }
  return {};
}

}  // namespace zelm::agent
