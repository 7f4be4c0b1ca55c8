// TCP sockets on Windows: Winsock 2, started once per process. Listeners
// take the port exclusively (SO_EXCLUSIVEADDRUSE), so no other program can
// bind the same port beside them and see the connections.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_native.h"

namespace zelm::os {
namespace {

void ensure_started() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

OsError last_socket_error() { return os_error_from_code(::WSAGetLastError()); }

SOCKET sock_of(std::intptr_t h) { return static_cast<SOCKET>(h); }

// An address the system gave back; one of another family than IPv4 and IPv6
// is refused with the system's own error for it.
Result<SocketAddress, OsError> from_native(const sockaddr_storage& ss) {
  if (auto a = native::from_native(ss)) return *a;
  return Err(os_error_from_code(WSAEAFNOSUPPORT));
}

Result<void, OsError> check(int rc) {
  if (rc != 0) return Err(last_socket_error());
  return {};
}

Result<void, OsError> set_timeout(SOCKET s, int option, std::uint32_t ms) {
  const DWORD v = ms;
  return check(::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&v), sizeof v));
}

Result<SocketAddress, OsError> name_of(SOCKET s, bool peer) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  const int rc = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len)
                      : ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return Err(last_socket_error());
  return from_native(ss);
}

Result<void, OsError> set_blocking(SOCKET s, bool blocking) {
  u_long nb = blocking ? 0 : 1;
  return check(::ioctlsocket(s, FIONBIO, &nb));
}

timeval to_timeval(std::uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<long>(ms / 1000);
  tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
  return tv;
}

}  // namespace

void Socket::close() {
  if (h_ != kNone) ::closesocket(sock_of(std::exchange(h_, kNone)));
}

Result<std::size_t, OsError> Socket::read(char* buf, std::size_t size) {
  const int want = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  for (;;) {
    const int n = ::recv(sock_of(h_), buf, want, 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return Err(last_socket_error());
    }
    return static_cast<std::size_t>(n);
  }
}

Result<void, OsError> Socket::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const int chunk = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
    const int n = ::send(sock_of(h_), bytes.data() + done, chunk, 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return Err(last_socket_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, OsError> Socket::set_read_timeout(std::uint32_t ms) {
  return set_timeout(sock_of(h_), SO_RCVTIMEO, ms);
}

Result<void, OsError> Socket::set_write_timeout(std::uint32_t ms) {
  return set_timeout(sock_of(h_), SO_SNDTIMEO, ms);
}

Result<void, OsError> Socket::set_no_delay(bool on) {
  const BOOL v = on ? TRUE : FALSE;
  return check(::setsockopt(sock_of(h_), IPPROTO_TCP, TCP_NODELAY,
                            reinterpret_cast<const char*>(&v), sizeof v));
}

Result<void, OsError> Socket::shutdown_write() { return check(::shutdown(sock_of(h_), SD_SEND)); }

Result<bool, OsError> Socket::wait_readable(std::uint32_t ms) {
  fd_set readable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&failed);
  FD_SET(sock_of(h_), &readable);
  FD_SET(sock_of(h_), &failed);
  timeval tv = to_timeval(ms);
  const int rc = ::select(0, &readable, nullptr, &failed, &tv);
  if (rc == SOCKET_ERROR) return Err(last_socket_error());
  return rc > 0;
}

Result<SocketAddress, OsError> Socket::local_address() const { return name_of(sock_of(h_), false); }
Result<SocketAddress, OsError> Socket::peer_address() const { return name_of(sock_of(h_), true); }

void Listener::close() {
  if (h_ != Socket::kNone) ::closesocket(sock_of(std::exchange(h_, Socket::kNone)));
}

Result<Socket, OsError> Listener::accept() {
  for (;;) {
    const SOCKET s = ::accept(sock_of(h_), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return Err(last_socket_error());
    }
    // An accepted socket inherits the listener's mode; make sure it blocks.
    Socket out(static_cast<std::intptr_t>(s));
    if (auto r = set_blocking(s, true); !r) return Err(r.error());
    return out;
  }
}

Result<std::optional<Socket>, OsError> Listener::accept_for(std::uint32_t ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock_of(h_), &readable);
  timeval tv = to_timeval(ms);
  const int rc = ::select(0, &readable, nullptr, nullptr, &tv);
  if (rc == SOCKET_ERROR) return Err(last_socket_error());
  if (rc == 0) return std::optional<Socket>();
  auto s = accept();
  if (!s) return Err(s.error());
  return std::optional<Socket>(std::move(*s));
}

Result<SocketAddress, OsError> Listener::local_address() const {
  return name_of(sock_of(h_), false);
}

Result<Listener, OsError> listen_tcp(const SocketAddress& address) {
  ensure_started();
  const int family = address.is_v4() ? AF_INET : AF_INET6;
  const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Err(last_socket_error());
  Listener l(static_cast<std::intptr_t>(s));
  const BOOL one = TRUE;
  // Failures of these options are not fatal: a system without them still
  // listens, only less strictly.
  (void)::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                     sizeof one);
  if (!address.is_v4()) {
    if (auto r = check(::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY,
                                    reinterpret_cast<const char*>(&one), sizeof one));
        !r)
      return Err(r.error());
  }
  sockaddr_storage ss{};
  const int len = native::to_native(address, ss);
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) return Err(last_socket_error());
  if (::listen(s, SOMAXCONN) != 0) return Err(last_socket_error());
  return l;
}

Result<Socket, OsError> connect_tcp(const SocketAddress& address, std::uint32_t timeout_ms,
                                    const std::optional<SocketAddress>& from) {
  ensure_started();
  const int family = address.is_v4() ? AF_INET : AF_INET6;
  const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Err(last_socket_error());
  Socket out(static_cast<std::intptr_t>(s));
  if (auto r = set_blocking(s, false); !r) return Err(r.error());
  if (from) {
    sockaddr_storage local{};
    const auto local_len = native::to_native(*from, local);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), static_cast<int>(local_len)) != 0)
      return Err(last_socket_error());
  }
  sockaddr_storage ss{};
  const int len = native::to_native(address, ss);
  const int rc = ::connect(s, reinterpret_cast<sockaddr*>(&ss), len);
  const int connect_error = rc == 0 ? 0 : ::WSAGetLastError();
  if (rc != 0 && connect_error != WSAEWOULDBLOCK) return Err(os_error_from_code(connect_error));
  if (rc != 0) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv = to_timeval(timeout_ms);
    const int n = ::select(0, nullptr, &writable, &failed, &tv);
    if (n == SOCKET_ERROR) return Err(last_socket_error());
    if (n == 0) return Err(os_error_from_code(WSAETIMEDOUT));
    int err = 0;
    int el = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &el) != 0)
      return Err(last_socket_error());
    if (err != 0) return Err(os_error_from_code(err));
  }
  if (auto r = set_blocking(s, true); !r) return Err(r.error());
  return out;
}

}  // namespace zelm::os
