#include "agent/write_atomic.h"

#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "agent/texts.h"
#include "core/unicode/utf8.h"
#include "platform/guarded_fs.h"
#include "platform/process.h"

namespace zelm::agent {
namespace {

os::Path folder_of(const os::Path& path) {
  os::Path parent = path.parent_path();
  return parent.empty() ? os::Path(".") : parent;
}

// The start of the names of the temporary files of `path`, up to the
// process id.
std::string temp_prefix(const os::Path& path) {
  std::string name = path.has_filename() ? os::path_text(path.filename()) : std::string();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = std::string(kTempNameFallback);
  return std::string(kTempPrefix) + name + ".";
}

// The process id in a temporary file's name `entry` of the target whose
// names start with `prefix`; nothing when `entry` is no such name.
std::optional<std::uint32_t> temp_file_pid(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix) || !entry.ends_with(kTempSuffix)) return std::nullopt;
  if (entry.size() < prefix.size() + kTempSuffix.size()) return std::nullopt;
  const std::string_view digits =
      entry.substr(prefix.size(), entry.size() - prefix.size() - kTempSuffix.size());
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// Whether this process has written `path` before.
bool first_write_here(const os::Path& path) {
  static std::mutex mutex;
  static std::set<os::Path> written;
  std::lock_guard<std::mutex> lock(mutex);
  return written.insert(path).second;
}

}  // namespace

os::Path atomic_temp_path(const os::Path& path) {
  std::string temp = temp_prefix(path) + std::to_string(os::current_pid()) + std::string(kTempSuffix);
  return folder_of(path) / os::path_from_utf8(temp);
}

void remove_stale_temp_files(const os::Path& path) {
  const os::Path folder = folder_of(path);
  const std::string prefix = temp_prefix(path);
  const std::uint32_t self = os::current_pid();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const auto pid = temp_file_pid(os::path_text(it->path().filename()), prefix);
    if (!pid || *pid == self || os::process_running(*pid)) continue;
    (void)os::remove_if_regular_file(it->path());
  }
}

Result<void, os::OsError> write_atomic(const os::Path& path, std::string_view bytes,
                                       Durability durability, os::Unlinked unlinked,
                                       Permissions permissions) {
  os::Path folder = folder_of(path);
  const os::Unlinked folder_levels = unlinked > 0 ? unlinked - 1 : 0;
  if (auto r = os::create_dirs(folder, folder_levels); !r) return r;
  if (first_write_here(path)) remove_stale_temp_files(path);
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
