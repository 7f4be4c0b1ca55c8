// Internal to the two socket halves of the OS layer: SocketAddress to and
// from the system's address structures. BSD sockets and Winsock 2 declare
// them alike (sockaddr_storage, sockaddr_in, sockaddr_in6, the byte-order
// calls), so one conversion serves both; each half includes its system's
// socket headers before this one.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/socket.h"

namespace zelm::os::native {

// Fills `ss` with `a`; the length of the structure that holds it.
inline int to_native(const SocketAddress& a, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (a.is_v4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(a.port);
    std::memcpy(&sin->sin_addr, a.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(a.port);
  sin6->sin6_flowinfo = htonl(a.flow);
  sin6->sin6_scope_id = a.scope_id;
  std::memcpy(&sin6->sin6_addr, a.bytes.data(), 16);
  return sizeof(sockaddr_in6);
}

// The address in `ss`; nothing for a family other than IPv4 and IPv6.
inline std::optional<SocketAddress> from_native(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
    std::array<std::uint8_t, 4> a{};
    std::memcpy(a.data(), &sin->sin_addr, 4);
    return SocketAddress::v4(a, ntohs(sin->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    std::array<std::uint8_t, 16> a{};
    std::memcpy(a.data(), &sin6->sin6_addr, 16);
    return SocketAddress::v6(a, ntohs(sin6->sin6_port), ntohl(sin6->sin6_flowinfo),
                             sin6->sin6_scope_id);
  }
  return std::nullopt;
}

}  // namespace zelm::os::native
