// Files on Linux.
//
// The store lock is flock(LOCK_EX) on a descriptor of its own: flock locks
// belong to the open file description, so two open() calls in one process
// exclude each other just as two processes do (classic fcntl locks would
// not). Every descriptor is opened O_CLOEXEC so a spawned child never
// inherits a held lock. Replacement is rename(2); durability is fsync of the
// file before and of the folder after it.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/support_posix.h"

namespace zelm::os {

using posix::retry_eintr;
using posix::ScopedFd;

std::string path_text(const Path& p) { return p.string(); }

Result<void, OsError> create_dirs(const Path& dir) {
  if (dir.empty()) return {};
  if (retry_eintr([&] { return ::mkdir(dir.c_str(), 0777); }) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const Path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return Err(os_error_from_code(err));
    auto up = create_dirs(parent);
    if (!up) return up;
    if (retry_eintr([&] { return ::mkdir(dir.c_str(), 0777); }) == 0) return {};
    err = errno;
  }
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Err(os_error_from_code(ENOTDIR));
  }
  return Err(os_error_from_code(err));
}

// --- FileLock ---------------------------------------------------------------

Result<FileLock, OsError> FileLock::acquire(const Path& path) {
  ScopedFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }));
  if (!fd.valid()) return Err(last_os_error());
  if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) return Err(last_os_error());
  return FileLock(fd.release());
}

void FileLock::release() {
  if (handle_ < 0) return;
  ScopedFd fd(static_cast<int>(handle_));
  handle_ = -1;
  // A failed unlock is harmless: closing the last descriptor drops the lock.
  (void)::flock(fd.get(), LOCK_UN);
}

// --- whole files ------------------------------------------------------------

Result<std::optional<std::string>, OsError> read_file(const Path& path) {
  ScopedFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) {
    OsError e = last_os_error();
    if (e.is_not_found()) return std::optional<std::string>();
    return Err(std::move(e));
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return Err(last_os_error());
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>, OsError> read_file_bounded(const Path& path, std::size_t limit) {
  ScopedFd fd(retry_eintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  }));
  if (!fd.valid()) {
    OsError e = last_os_error();
    if (e.is_not_found()) return std::optional<std::string>();
    return Err(std::move(e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(os_error_from_code(EINVAL));
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return Err(os_error_from_code(EFBIG));
  // The file may grow after the check: never more than one byte past the limit.
  std::string out(limit + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), out.data() + got, out.size() - got); });
    if (n < 0) return Err(last_os_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return Err(os_error_from_code(EFBIG));
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

Result<void, OsError> write_file(const Path& path, std::string_view bytes, bool flush) {
  ScopedFd fd(retry_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666); }));
  if (!fd.valid()) return Err(last_os_error());
  if (!posix::write_all(fd.get(), bytes)) return Err(last_os_error());
  if (flush && retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return Err(last_os_error());
  // close() can report a late write error (NFS and the like).
  if (fd.reset() != 0 && errno != EINTR) return Err(last_os_error());
  return {};
}

Result<void, OsError> rename_replace(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(last_os_error());
  return {};
}

Result<void, OsError> remove_file(const Path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(last_os_error());
  return {};
}

Result<void, OsError> flush_dir(const Path& dir) {
  ScopedFd fd(retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return Err(last_os_error());
  if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return Err(last_os_error());
  return {};
}

}  // namespace zelm::os
