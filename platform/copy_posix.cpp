// File copy and process image paths, Linux half.
#include "platform/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/support_posix.h"

namespace zelm::os {
namespace {

Result<void, OsError> copy_bytes(int in, int out) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = posix::retry_eintr([&] { return ::read(in, buf, sizeof buf); });
    if (n < 0) return Err(last_os_error());
    if (n == 0) return {};
    if (!posix::write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
      return Err(last_os_error());
    }
  }
}

}  // namespace

Result<void, OsError> copy_file_over(const Path& from, const Path& to) {
  posix::ScopedFd in(posix::retry_eintr([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!in.valid()) return Err(last_os_error());
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(os_error_from_code(EINVAL));

  const Path tmp = to.parent_path() /
                   ("." + to.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  const mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
  posix::ScopedFd out(posix::retry_eintr([&] {
    return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  }));
  if (!out.valid()) return Err(last_os_error());
  auto fail = [&](OsError e) -> Result<void, OsError> {
    out.reset();
    ::unlink(tmp.c_str());
    return Err(std::move(e));
  };
  if (auto r = copy_bytes(in.get(), out.get()); !r) return fail(r.error());
  if (::fchmod(out.get(), mode) != 0) return fail(last_os_error());
  if (::fsync(out.get()) != 0) return fail(last_os_error());
  if (out.reset() != 0) return fail(last_os_error());
  // rename replaces a symbolic link at `to` itself, never its target.
  if (::rename(tmp.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return {};
}

Result<Path, OsError> process_image_path(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return Err(last_os_error());
  if (static_cast<std::size_t>(n) >= buf.size()) return Err(os_error_from_code(ENAMETOOLONG));
  buf.resize(static_cast<std::size_t>(n));
  return Path(buf);
}

}  // namespace zelm::os
