// TCP sockets: listeners on IPv4 and IPv6, accepting, connecting with a
// deadline, blocking reads and writes with time-outs.
//
// The LAN service runs one thread per connection with blocking calls, so a
// Socket is a plain owning handle: reads give 0 at the end of the stream,
// an interrupted call is repeated inside, and a time-out set with
// set_read_timeout / set_write_timeout comes back as an OsError (EAGAIN or
// WSAETIMEDOUT). connect_tcp starts a non-blocking connection, waits until
// it is writable for at most the given time, reads its pending error and
// hands back a blocking socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// An IPv4 address with a port, or an IPv6 address with a port, flow
// information and a scope id. Compared field by field.
struct SocketAddress {
  enum class Family : std::uint8_t { V4, V6 };

  Family family = Family::V4;
  // IPv4: bytes 0..3 in network order, the rest zero. IPv6: all 16.
  std::array<std::uint8_t, 16> bytes{};
  std::uint16_t port = 0;
  std::uint32_t flow = 0;
  std::uint32_t scope_id = 0;

  static SocketAddress v4(std::array<std::uint8_t, 4> a, std::uint16_t port);
  static SocketAddress v6(const std::array<std::uint8_t, 16>& a, std::uint16_t port,
                          std::uint32_t flow = 0, std::uint32_t scope_id = 0);
  // 0.0.0.0 and :: with the port.
  static SocketAddress any_v4(std::uint16_t port) { return v4({0, 0, 0, 0}, port); }
  static SocketAddress any_v6(std::uint16_t port) { return v6({}, port); }
  static SocketAddress loopback_v4(std::uint16_t port) { return v4({127, 0, 0, 1}, port); }

  bool is_v4() const { return family == Family::V4; }
  // The address without the port: "192.168.1.20", "2001:db8::5", "fe80::1%7"
  // (RFC 5952 form; the scope id in decimal when it is not 0).
  std::string ip_text() const;
  // "192.168.1.20:7000", "[2001:db8::5]:7000", "[fe80::1%7]:7000".
  std::string text() const;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Reads an IP address without a port: dotted IPv4 or textual IPv6, an IPv6
// one optionally followed by "%" and a decimal scope id. Nothing for
// anything else (host names are not looked up).
std::optional<SocketAddress> parse_ip(std::string_view text, std::uint16_t port);

// One connected TCP stream; closed on destruction.
class Socket {
 public:
  Socket() = default;
  Socket(Socket&& o) noexcept : h_(std::exchange(o.h_, kNone)) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const { return h_ != kNone; }
  void close();

  // Up to `size` bytes into `buf`; 0 at the end of the stream.
  Result<std::size_t, OsError> read(char* buf, std::size_t size);
  // Every byte of `bytes`, or the first failure.
  Result<void, OsError> write_all(std::string_view bytes);

  // 0 means no time-out (block for ever).
  Result<void, OsError> set_read_timeout(std::uint32_t ms);
  Result<void, OsError> set_write_timeout(std::uint32_t ms);
  Result<void, OsError> set_no_delay(bool on);
  // Ends sending (the peer reads the end of the stream); reading goes on.
  Result<void, OsError> shutdown_write();
  // Waits at most `ms` until a read would not block (data, the end of the
  // stream or an error is there); false when the time ran out.
  Result<bool, OsError> wait_readable(std::uint32_t ms);

  Result<SocketAddress, OsError> local_address() const;
  Result<SocketAddress, OsError> peer_address() const;

  // For the OS layer only.
  static constexpr std::intptr_t kNone = -1;
  explicit Socket(std::intptr_t h) : h_(h) {}
  std::intptr_t native() const { return h_; }

 private:
  std::intptr_t h_ = kNone;
};

// A listening TCP socket; closed on destruction.
class Listener {
 public:
  Listener() = default;
  Listener(Listener&& o) noexcept : h_(std::exchange(o.h_, Socket::kNone)) {}
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(); }

  bool valid() const { return h_ != Socket::kNone; }
  void close();

  // Waits for the next connection.
  Result<Socket, OsError> accept();
  // Like accept, but gives nothing when no connection came within `ms`.
  Result<std::optional<Socket>, OsError> accept_for(std::uint32_t ms);
  Result<SocketAddress, OsError> local_address() const;

  explicit Listener(std::intptr_t h) : h_(h) {}

 private:
  std::intptr_t h_ = Socket::kNone;
};

// Binds a listener to `address` (port 0: any free port) with the system's
// default backlog. An IPv6 listener accepts IPv6 only, so an IPv4 listener
// on the same port can stand beside it.
Result<Listener, OsError> listen_tcp(const SocketAddress& address);

// Connects to `address`, waiting at most `timeout_ms` for the connection;
// a time-out gives the system's time-out error. The socket is blocking.
// With `from`, the socket is bound to that local address first (port 0:
// any), so that it connects from it.
Result<Socket, OsError> connect_tcp(const SocketAddress& address, std::uint32_t timeout_ms,
                                    const std::optional<SocketAddress>& from = std::nullopt);

}  // namespace zelm::os
