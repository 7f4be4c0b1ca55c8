// The single-instance lock and the show event on Linux (see single_instance.h):
// a lock file and a datagram socket in the user's runtime folder.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/os_error.h"
#include "platform/support_posix.h"

namespace zelm::os {
namespace {

using posix::retry_eintr;
using posix::ScopedFd;

class LockFile final : public InstanceLock {
 public:
  explicit LockFile(ScopedFd fd) : fd_(std::move(fd)) {}

 private:
  ScopedFd fd_;  // the flock lives as long as the descriptor
};

bool socket_address(const Path& path, sockaddr_un& addr) {
  const std::string& p = path.native();
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return true;
}

class SocketEvent final : public ShowEvent {
 public:
  SocketEvent(ScopedFd fd, Path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~SocketEvent() override { ::unlink(path_.c_str()); }

  bool wait() override {
    char byte;
    const ssize_t n = retry_eintr([&] { return ::recv(fd_.get(), &byte, 1, 0); });
    if (n < 0) return false;
    // Signals that came meanwhile are merged into this one.
    while (retry_eintr([&] { return ::recv(fd_.get(), &byte, 1, MSG_DONTWAIT); }) >= 0) {
    }
    return true;
  }

 private:
  ScopedFd fd_;
  Path path_;
};

Path file_in_folder(std::string_view name, std::string_view suffix) {
  auto folder = instance_folder();
  if (!folder) return {};
  return *folder / (std::string(name) + std::string(suffix));
}

}  // namespace

Result<Path, std::string> instance_folder() {
  if (auto runtime = env_absolute_path("XDG_RUNTIME_DIR")) return *runtime;
  Path temp = env_absolute_path("TMPDIR").value_or(Path("/tmp"));
  const uid_t uid = ::getuid();
  Path folder = temp / ("zelm-" + std::to_string(uid));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err(folder.string() + ": " + last_os_error().text());
  }
  // Opened without following a link, so what is checked is what is used.
  ScopedFd dir(retry_eintr(
      [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!dir.valid()) return Err(folder.string() + ": " + last_os_error().text());
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Err(folder.string() + ": " + last_os_error().text());
  if (st.st_uid != uid) {
    return Err(folder.string() + ": belongs to another user (uid " + std::to_string(st.st_uid) +
               ")");
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return Err(folder.string() + ": " + last_os_error().text());
  }
  return folder;
}

InstanceClaim claim_instance(std::string_view name) {
  InstanceClaim claim;
  const Path path = file_in_folder(name, ".lock");
  if (path.empty()) return claim;
  ScopedFd fd(retry_eintr([&] {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!fd.valid()) return claim;
  if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    claim.another_runs = errno == EWOULDBLOCK;
    return claim;
  }
  claim.lock = std::make_unique<LockFile>(std::move(fd));
  return claim;
}

std::unique_ptr<ShowEvent> create_show_event(std::string_view name) {
  const Path path = file_in_folder(name, ".sock");
  sockaddr_un addr{};
  if (path.empty() || !socket_address(path, addr)) return nullptr;
  // A socket left by a tray app that ended without cleaning up; nothing
  // else of that name is removed.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) return nullptr;
  }
  ScopedFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return nullptr;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
  ::chmod(path.c_str(), 0600);  // the folder is private already
  return std::make_unique<SocketEvent>(std::move(fd), path);
}

bool signal_show_event(std::string_view name) {
  const Path path = file_in_folder(name, ".sock");
  sockaddr_un addr{};
  if (path.empty() || !socket_address(path, addr)) return false;
  ScopedFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  const char byte = 1;
  const ssize_t sent = retry_eintr([&] {
    return ::sendto(fd.get(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  });
  // A full queue holds signals enough already.
  return sent == 1 || errno == EAGAIN;
}

}  // namespace zelm::os
