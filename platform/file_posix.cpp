// Files on Linux.
//
// The store lock is flock(LOCK_EX | LOCK_NB) on a descriptor of its own: flock locks
// belong to the open file description, so two open() calls in one process
// exclude each other just as two processes do (classic fcntl locks would
// not). Every descriptor is opened O_CLOEXEC so a spawned child never
// inherits a held lock. Replacement is rename(2); durability is fsync of the
// file before and of the folder after it. The calls that read and change
// files go through the table of syscalls_posix.h.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <vector>

#include "platform/file_posix.h"
#include "platform/support_posix.h"
#include "platform/syscalls_posix.h"

namespace zelm::os {

using posix::Located;
using posix::locate;
using posix::nofollow_if;
using posix::ScopedFd;
using posix::sys;

namespace posix {

OsError refine_link_error(int at, const std::string& name, const Path& shown, int err) {
  if (err == ELOOP || err == ENOTDIR || err == EMLINK) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      OsError e = os_error_from_code(ELOOP);
      e.path = shown.string();
      return e;
    }
  }
  return os_error_from_code(err);
}

Result<Located, OsError> locate(const Path& path, Unlinked unlinked) {
  Located out;
  if (unlinked == 0) {
    out.name = path.string();
    return out;
  }
  std::vector<Path> parts;
  for (const Path& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  if (parts.empty()) return Err(os_error_from_code(ENOENT));
  // The root ("/") is never guarded: it is no element that can be a link.
  std::size_t first = parts.size() > unlinked ? parts.size() - unlinked : 0;
  if (first == 0 && path.has_root_directory()) first = 1;
  if (first >= parts.size()) {
    out.name = path.string();
    return out;
  }
  Path above;
  for (std::size_t i = 0; i < first; ++i) above /= parts[i];
  if (above.empty()) above = ".";
  out.dir = ScopedFd(
      sys().openat(AT_FDCWD, above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!out.dir.valid()) return Err(last_os_error());
  Path shown = above;
  for (std::size_t i = first; i + 1 < parts.size(); ++i) {
    const std::string name = parts[i].string();
    shown /= parts[i];
    ScopedFd next(
        sys().openat(out.dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!next.valid()) return Err(refine_link_error(out.dir.get(), name, shown, errno));
    out.dir = std::move(next);
  }
  out.name = parts.back().string();
  return out;
}

}  // namespace posix

std::string path_text(const Path& p) { return p.string(); }

Result<void, OsError> create_dirs(const Path& dir, Unlinked unlinked, std::size_t* created) {
  if (dir.empty()) return {};
  const auto made = [&] {
    if (created != nullptr) ++*created;
    return Result<void, OsError>();
  };
  auto here = locate(dir, unlinked);
  if (!here) {
    if (!here.error().is_not_found() || !here.error().path.empty()) return Err(std::move(here.error()));
  } else if (sys().mkdirat(here->at(), here->name.c_str(), 0777) == 0) {
    return made();
  }
  int err = here ? errno : here.error().code;
  if (err == ENOENT) {
    const Path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return Err(os_error_from_code(err));
    auto up = create_dirs(parent, unlinked > 0 ? unlinked - 1 : 0, created);
    if (!up) return up;
    here = locate(dir, unlinked);
    if (!here) return Err(std::move(here.error()));
    if (sys().mkdirat(here->at(), here->name.c_str(), 0777) == 0) return made();
    err = errno;
  }
  if (err == EEXIST) {
    struct stat st {};
    const int flags = unlinked > 0 ? AT_SYMLINK_NOFOLLOW : 0;
    if (::fstatat(here->at(), here->name.c_str(), &st, flags) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      if (S_ISLNK(st.st_mode)) {
        OsError e = os_error_from_code(ELOOP);
        e.path = dir.string();
        return Err(std::move(e));
      }
    }
    return Err(os_error_from_code(ENOTDIR));
  }
  return Err(os_error_from_code(err));
}

// --- FileLock ---------------------------------------------------------------

namespace posix {

// Opens the last element of `path` (never blocking, never a controlling
// terminal) and makes sure it is a regular file when it is guarded or
// `regular_only`; EINVAL otherwise.
Result<ScopedFd, OsError> open_file(const Path& path, int flags, Unlinked unlinked,
                                    bool regular_only) {
  auto here = locate(path, unlinked);
  if (!here) return Err(std::move(here.error()));
  const int all = flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | nofollow_if(unlinked);
  ScopedFd fd(sys().openat(here->at(), here->name.c_str(), all, 0666));
  if (!fd.valid()) {
    const int err = errno;
    if (unlinked > 0) return Err(posix::refine_link_error(here->at(), here->name, path, err));
    return Err(os_error_from_code(err));
  }
  if (regular_only || unlinked > 0) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err(last_os_error());
    if (!S_ISREG(st.st_mode)) return Err(os_error_from_code(EINVAL));
    // Reads and writes of a regular file never block: the flag, which only
    // kept the open from waiting, can stay.
    return fd;
  }
  // Anything else may block on reads and writes as the caller expects.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl != -1) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace posix

using posix::open_file;

Result<FileLock, OsError> FileLock::open_unlocked(const Path& path, Unlinked unlinked) {
  auto fd = open_file(path, O_RDWR | O_CREAT, unlinked, /*regular_only=*/true);
  if (!fd) return Err(std::move(fd.error()));
  return FileLock(fd->release());
}

Result<bool, OsError> FileLock::try_lock() {
  const int fd = static_cast<int>(handle_);
  if (posix::retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return Err(last_os_error());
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
  ScopedFd fd(sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0));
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
    const ssize_t n = sys().read(fd.get(), buf, sizeof buf);
    if (n < 0) return Err(last_os_error());
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

namespace {

// The rest of a bounded read once the regular file is open.
Result<std::optional<std::string>, OsError> read_open_file_bounded(int fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(last_os_error());
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return Err(os_error_from_code(EFBIG));
  // Room for what the file holds now and one byte more; the file may grow
  // after the check, but never more than one byte past the limit is read.
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > limit) break;
      out.resize(std::min(limit + 1, got + std::max<std::size_t>(got, 65536)));
    }
    const ssize_t n = sys().read(fd, out.data() + got, out.size() - got);
    if (n < 0) return Err(last_os_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return Err(os_error_from_code(EFBIG));
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::optional<std::string>, OsError> read_file_bounded(const Path& path, std::size_t limit,
                                                              Unlinked unlinked) {
  auto fd = open_file(path, O_RDONLY, unlinked, /*regular_only=*/true);
  if (!fd) {
    if (fd.error().is_not_found() && fd.error().path.empty()) return std::optional<std::string>();
    return Err(std::move(fd.error()));
  }
  return read_open_file_bounded(fd->get(), limit);
}

// --- held folders -----------------------------------------------------------

Result<Dir, OsError> Dir::open(const Path& dir, Unlinked unlinked) {
  auto here = locate(dir, unlinked);
  if (!here) return Err(std::move(here.error()));
  ScopedFd fd(sys().openat(here->at(), here->name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow_if(unlinked), 0));
  if (!fd.valid()) {
    const int err = errno;
    if (unlinked > 0) return Err(posix::refine_link_error(here->at(), here->name, dir, err));
    return Err(os_error_from_code(err));
  }
  return Dir(dir, unlinked, fd.release());
}

void Dir::close() {
  if (handle_ < 0) return;
  ScopedFd fd(static_cast<int>(handle_));
  handle_ = -1;
}

Result<std::optional<std::string>, OsError> Dir::read_file_bounded(std::string_view name,
                                                                   std::size_t limit) const {
  const std::string file(name);
  const int dir = static_cast<int>(handle_);
  ScopedFd fd(sys().openat(dir, file.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0));
  if (!fd.valid()) {
    OsError e = posix::refine_link_error(dir, file, path_ / file, errno);
    if (e.is_not_found() && e.path.empty()) return std::optional<std::string>();
    return Err(std::move(e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(os_error_from_code(EINVAL));
  return read_open_file_bounded(fd.get(), limit);
}

Result<std::vector<std::string>, OsError> Dir::regular_file_names() const {
  const int dir = static_cast<int>(handle_);
  // The stream needs a descriptor of its own: closedir closes it.
  ScopedFd own(sys().openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!own.valid()) return Err(last_os_error());
  DIR* stream = ::fdopendir(own.get());
  if (stream == nullptr) return Err(last_os_error());
  (void)own.release();
  std::vector<std::string> out;
  errno = 0;
  while (const dirent* e = ::readdir(stream)) {
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      out.emplace_back(e->d_name);
    }
    errno = 0;
  }
  const int err = errno;
  ::closedir(stream);
  if (err != 0) return Err(os_error_from_code(err));
  return out;
}

Result<void, OsError> write_file(const Path& path, std::string_view bytes, bool flush,
                                 Unlinked unlinked) {
  auto opened = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, unlinked, /*regular_only=*/false);
  if (!opened) return Err(std::move(opened.error()));
  ScopedFd fd = std::move(*opened);
  if (!posix::write_all(fd.get(), bytes)) return Err(last_os_error());
  if (flush && sys().fsync(fd.get()) != 0) return Err(last_os_error());
  // close() can report a late write error (NFS and the like).
  if (fd.reset() != 0 && errno != EINTR) return Err(last_os_error());
  return {};
}

Result<void, OsError> rename_replace(const Path& from, const Path& to, RenameRetry,
                                     Unlinked unlinked) {
  auto src = locate(from, unlinked);
  if (!src) return Err(std::move(src.error()));
  auto dst = locate(to, unlinked);
  if (!dst) return Err(std::move(dst.error()));
  if (sys().renameat(src->at(), src->name.c_str(), dst->at(), dst->name.c_str()) != 0) {
    return Err(last_os_error());
  }
  return {};
}

Result<void, OsError> copy_owner_and_mode(const Path& from, const Path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Err(last_os_error());
  }
  if (sys().fchownat(AT_FDCWD, to.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    return Err(last_os_error());
  }
  if (sys().fchmodat(AT_FDCWD, to.c_str(), st.st_mode & 07777, 0) != 0) return Err(last_os_error());
  return {};
}

Result<Path, OsError> link_target(const Path& path) {
  Path p = path;
  for (int i = 0; i < 40; ++i) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return Err(last_os_error());
    buf.resize(static_cast<std::size_t>(n));
    const Path next(buf);
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return Err(os_error_from_code(ELOOP));
}

Result<void, OsError> remove_file(const Path& path, Unlinked unlinked) {
  auto here = locate(path, unlinked);
  if (!here) {
    if (here.error().is_not_found() && here.error().path.empty()) return {};
    return Err(std::move(here.error()));
  }
  if (sys().unlinkat(here->at(), here->name.c_str(), 0) != 0 && errno != ENOENT) return Err(last_os_error());
  return {};
}

Result<void, OsError> flush_dir(const Path& dir, Unlinked unlinked) {
  auto here = locate(dir, unlinked);
  if (!here) return Err(std::move(here.error()));
  ScopedFd fd(sys().openat(here->at(), here->name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow_if(unlinked), 0));
  if (!fd.valid()) return Err(last_os_error());
  if (sys().fsync(fd.get()) != 0) return Err(last_os_error());
  return {};
}

}  // namespace zelm::os
