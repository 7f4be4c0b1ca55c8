// Appending to a shared file, Linux half: O_APPEND, so every write lands at
// the end even with another process appending; no link followed among the
// guarded elements, so a link planted in place of the file is refused
// instead of written through; only a regular file, opened without waiting.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_posix.h"
#include "platform/support_posix.h"

namespace zelm::os {

Result<void, OsError> append_to_file(const Path& path, std::string_view bytes, Unlinked unlinked) {
  auto fd = posix::open_file(path, O_WRONLY | O_APPEND | O_CREAT, unlinked, /*regular_only=*/true);
  if (!fd) return Err(std::move(fd.error()));
  if (!posix::write_all(fd->get(), bytes)) return Err(last_os_error());
  if (fd->reset() != 0 && errno != EINTR) return Err(last_os_error());
  return {};
}

Result<std::uint64_t, OsError> file_size_of(const Path& path, Unlinked unlinked) {
  auto here = posix::locate(path, unlinked);
  if (!here) return Err(std::move(here.error()));
  struct stat st{};
  const int flags = unlinked > 0 ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(here->at(), here->name.c_str(), &st, flags) != 0) return Err(last_os_error());
  if (S_ISLNK(st.st_mode)) {
    OsError e = os_error_from_code(ELOOP);
    e.path = path.string();
    return Err(std::move(e));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace zelm::os
