// Appending to a shared file, Linux half: O_APPEND, so every write lands at
// the end even with another process appending; O_NOFOLLOW, so a link planted
// in place of the file is refused instead of written through.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/support_posix.h"

namespace zelm::os {

Result<void, OsError> append_to_file(const Path& path, std::string_view bytes) {
  posix::ScopedFd fd(posix::retry_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666); }));
  if (!fd.valid()) return Err(last_os_error());
  if (!posix::write_all(fd.get(), bytes)) return Err(last_os_error());
  if (fd.reset() != 0 && errno != EINTR) return Err(last_os_error());
  return {};
}

Result<std::uint64_t, OsError> file_size_of(const Path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Err(last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace zelm::os
