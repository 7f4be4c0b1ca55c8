// TCP sockets on Linux: BSD sockets with close-on-exec descriptors, every
// call retried on EINTR, SIGPIPE kept away with MSG_NOSIGNAL.
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_native.h"
#include "platform/support_posix.h"

namespace zelm::os {
namespace {

using posix::retry_eintr;

// An address the system gave back; one of another family than IPv4 and IPv6
// is refused with the system's own error for it.
Result<SocketAddress, OsError> from_native(const sockaddr_storage& ss) {
  if (auto a = native::from_native(ss)) return *a;
  return Err(os_error_from_code(EAFNOSUPPORT));
}

Result<void, OsError> check(int rc) {
  if (rc != 0) return Err(last_os_error());
  return {};
}

Result<void, OsError> set_timeout(int fd, int option, std::uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return check(::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv));
}

Result<SocketAddress, OsError> name_of(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return Err(last_os_error());
  return from_native(ss);
}

int fd_of(std::intptr_t h) { return static_cast<int>(h); }

Result<void, OsError> set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Err(last_os_error());
  const int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return check(::fcntl(fd, F_SETFL, want));
}

// Waits for `events` on fd for at most ms; false on a time-out.
Result<bool, OsError> wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  const int rc = retry_eintr([&] { return ::poll(&p, 1, ms); });
  if (rc < 0) return Err(last_os_error());
  return rc > 0;
}

}  // namespace

void Socket::close() {
  if (h_ != kNone) ::close(fd_of(std::exchange(h_, kNone)));
}

Result<std::size_t, OsError> Socket::read(char* buf, std::size_t size) {
  const ssize_t n = retry_eintr([&] { return ::recv(fd_of(h_), buf, size, 0); });
  if (n < 0) return Err(last_os_error());
  return static_cast<std::size_t>(n);
}

Result<void, OsError> Socket::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = retry_eintr(
        [&] { return ::send(fd_of(h_), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL); });
    if (n < 0) return Err(last_os_error());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, OsError> Socket::set_read_timeout(std::uint32_t ms) {
  return set_timeout(fd_of(h_), SO_RCVTIMEO, ms);
}

Result<void, OsError> Socket::set_write_timeout(std::uint32_t ms) {
  return set_timeout(fd_of(h_), SO_SNDTIMEO, ms);
}

Result<void, OsError> Socket::set_no_delay(bool on) {
  const int v = on ? 1 : 0;
  return check(::setsockopt(fd_of(h_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v));
}

Result<void, OsError> Socket::shutdown_write() { return check(::shutdown(fd_of(h_), SHUT_WR)); }

Result<bool, OsError> Socket::wait_readable(std::uint32_t ms) {
  return wait_for(fd_of(h_), POLLIN, static_cast<int>(ms));
}

Result<SocketAddress, OsError> Socket::local_address() const { return name_of(fd_of(h_), false); }
Result<SocketAddress, OsError> Socket::peer_address() const { return name_of(fd_of(h_), true); }

void Listener::close() {
  if (h_ != Socket::kNone) ::close(fd_of(std::exchange(h_, Socket::kNone)));
}

Result<Socket, OsError> Listener::accept() {
  const int fd = retry_eintr([&] { return ::accept4(fd_of(h_), nullptr, nullptr, SOCK_CLOEXEC); });
  if (fd < 0) return Err(last_os_error());
  return Socket(fd);
}

Result<std::optional<Socket>, OsError> Listener::accept_for(std::uint32_t ms) {
  auto ready = wait_for(fd_of(h_), POLLIN, static_cast<int>(ms));
  if (!ready) return Err(ready.error());
  if (!*ready) return std::optional<Socket>();
  auto s = accept();
  if (!s) return Err(s.error());
  return std::optional<Socket>(std::move(*s));
}

Result<SocketAddress, OsError> Listener::local_address() const { return name_of(fd_of(h_), false); }

Result<Listener, OsError> listen_tcp(const SocketAddress& address) {
  const int family = address.is_v4() ? AF_INET : AF_INET6;
  posix::ScopedFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Err(last_os_error());
  const int one = 1;
  // A port in TIME_WAIT from an earlier run may be bound again; a port
  // that another socket listens on still refuses.
  if (auto r = check(::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one)); !r)
    return Err(r.error());
  if (!address.is_v4()) {
    if (auto r = check(::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one)); !r)
      return Err(r.error());
  }
  sockaddr_storage ss{};
  const auto len = static_cast<socklen_t>(native::to_native(address, ss));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return Err(last_os_error());
  if (::listen(fd.get(), SOMAXCONN) != 0) return Err(last_os_error());
  return Listener(fd.release());
}

Result<Socket, OsError> connect_tcp(const SocketAddress& address, std::uint32_t timeout_ms,
                                    const std::optional<SocketAddress>& from) {
  const int family = address.is_v4() ? AF_INET : AF_INET6;
  Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return Err(last_os_error());
  const int fd = fd_of(s.native());
  if (auto r = set_blocking(fd, false); !r) return Err(r.error());
  if (from) {
    sockaddr_storage local{};
    const auto local_len = native::to_native(*from, local);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), static_cast<socklen_t>(local_len)) != 0)
      return Err(last_os_error());
  }
  sockaddr_storage ss{};
  const auto len = static_cast<socklen_t>(native::to_native(address, ss));
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  const int connect_errno = errno;
  if (auto r = set_blocking(fd, true); !r) return Err(r.error());
  if (rc != 0) {
    if (connect_errno != EINPROGRESS && connect_errno != EINTR)
      return Err(os_error_from_code(connect_errno));
    auto ready = wait_for(fd, POLLOUT, static_cast<int>(timeout_ms));
    if (!ready) return Err(ready.error());
    if (!*ready) return Err(os_error_from_code(ETIMEDOUT));
    int err = 0;
    socklen_t el = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) return Err(last_os_error());
    if (err != 0) return Err(os_error_from_code(err));
  }
  return s;
}

}  // namespace zelm::os
