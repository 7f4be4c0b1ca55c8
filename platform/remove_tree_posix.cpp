// Folder removal, Linux half: openat with O_NOFOLLOW and unlinkat, so no
// link is followed even when the tree changes while it is walked.
#include "platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <optional>
#include <vector>

#include "platform/support_posix.h"

namespace zelm::os {
namespace {

// Deletes a folder and all it holds, going on past failures so that one stubborn entry does not
// keep the rest. remove_tree deals with a missing path, a file or a link itself, and hands an open
// folder to empty_folder, which recurses by descriptor. The whole walk shares one optional error,
// and later failures never replace the first.
void keep_first(std::optional<OsError>& first, int code) {
  if (!first) first = os_error_from_code(code);
}

// Empties the folder open as `fd` (owned here).
void empty_folder(int fd, std::optional<OsError>& first, int depth) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    keep_first(first, errno);
    ::close(fd);
    return;
  }
  // Names are copied out before any deletion: readdir may reuse its entry, and what a scan returns
  // while its folder changes is unspecified.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    // Unlinking a folder gives EISDIR on Linux and EPERM under POSIX, so only these two codes lead
    // on to the folder path.
    if (errno != EISDIR && errno != EPERM) {
      if (errno != ENOENT) keep_first(first, errno);
      continue;
    }
    const int sub = posix::retry_eintr([&] {
      return ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (sub < 0) {
      keep_first(first, errno);
      continue;
    }
    // The top folder has depth 0, so folders down to depth 257 are emptied and anything deeper is
    // left with ELOOP. Each level keeps a descriptor open.
    if (depth > 256) {
      ::close(sub);
      keep_first(first, ELOOP);
      continue;
    }
    empty_folder(sub, first, depth + 1);
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) keep_first(first, errno);
  }
  ::closedir(d);
}

}  // namespace

Result<void, OsError> remove_tree(const Path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Err(last_os_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(dir.c_str()) != 0) return Err(last_os_error());
    return {};
  }
  const int fd = posix::retry_eintr(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return Err(last_os_error());
  std::optional<OsError> first;
  empty_folder(fd, first, 0);
  // After an earlier failure this usually fails with ENOTEMPTY, which keep_first drops in favour
  // of the cause.
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) keep_first(first, errno);
  if (first) return Err(*first);
  return {};
}

}  // namespace zelm::os
