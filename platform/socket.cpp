// Socket addresses as text, the same on both systems: written in the
// RFC 5952 form (lower-case hex, the longest run of two or more zero groups
// shortened to "::", the first such run on a tie) and read from the usual
// textual forms.
#include "platform/socket.h"

#include <charconv>
#include <vector>

namespace zelm::os {

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  SocketAddress s;
  s.family = Family::V4;
  for (std::size_t i = 0; i < 4; ++i) s.bytes[i] = a[i];
  s.port = port;
  return s;
}

SocketAddress SocketAddress::v6(const std::array<std::uint8_t, 16>& a, std::uint16_t port,
                                std::uint32_t flow, std::uint32_t scope_id) {
  SocketAddress s;
  s.family = Family::V6;
  s.bytes = a;
  s.port = port;
  s.flow = flow;
  s.scope_id = scope_id;
  return s;
}

std::string SocketAddress::ip_text() const {
  std::string out;
  if (is_v4()) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) out += '.';
      out += std::to_string(bytes[i]);
    }
    return out;
  }
  std::uint16_t groups[8];
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of zero groups (at least two).
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char buf[4];
    int n = 0;
    std::uint16_t g = groups[i];
    do {
      buf[n++] = kHex[g & 0xf];
      g = static_cast<std::uint16_t>(g >> 4);
    } while (g != 0);
    while (n > 0) out += buf[--n];
  }
  if (scope_id != 0) {
    out += '%';
    out += std::to_string(scope_id);
  }
  return out;
}

std::string SocketAddress::text() const {
  // Appended piece by piece: g++ 12 warns wrongly on chains of operator+.
  std::string out;
  if (!is_v4()) out += '[';
  out += ip_text();
  if (!is_v4()) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

namespace {

template <class T>
bool parse_number(std::string_view s, int base, T& out) {
  if (s.empty()) return false;
  const auto* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out, base);
  return ec == std::errc() && p == end;
}

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view s) {
  std::array<std::uint8_t, 4> a{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = s.substr(0, dot);
    unsigned v = 0;
    if (part.size() > 3 || !parse_number(part, 10, v) || v > 255) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;  // no octal look-alikes
    a[i] = static_cast<std::uint8_t>(v);
    s = i < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return a;
}

// Groups of one side of "::", each 1-4 hex digits; the last may be dotted
// IPv4 when `v4_tail` allows it (two groups then).
bool parse_groups(std::string_view s, bool v4_tail, std::vector<std::uint16_t>& out) {
  if (s.empty()) return true;
  for (;;) {
    const std::size_t colon = s.find(':');
    const std::string_view part = s.substr(0, colon);
    if (colon == std::string_view::npos && v4_tail && part.find('.') != std::string_view::npos) {
      auto v4 = parse_v4(part);
      if (!v4) return false;
      out.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      out.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    std::uint16_t g = 0;
    if (part.size() > 4 || !parse_number(part, 16, g)) return false;
    out.push_back(g);
    if (colon == std::string_view::npos) return true;
    s = s.substr(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view s) {
  std::vector<std::uint16_t> head, tail;
  const std::size_t dc = s.find("::");
  if (dc == std::string_view::npos) {
    if (!parse_groups(s, true, head) || head.size() != 8) return std::nullopt;
  } else {
    if (s.find("::", dc + 1) != std::string_view::npos) return std::nullopt;
    if (!parse_groups(s.substr(0, dc), false, head)) return std::nullopt;
    if (!parse_groups(s.substr(dc + 2), true, tail)) return std::nullopt;
    if (head.size() + tail.size() > 7) return std::nullopt;
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  std::array<std::uint8_t, 16> a{};
  for (std::size_t i = 0; i < 8; ++i) {
    a[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    a[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xff);
  }
  return a;
}

}  // namespace

std::optional<SocketAddress> parse_ip(std::string_view text, std::uint16_t port) {
  if (text.find(':') == std::string_view::npos) {
    auto a = parse_v4(text);
    if (!a) return std::nullopt;
    return SocketAddress::v4(*a, port);
  }
  std::uint32_t scope = 0;
  const std::size_t pct = text.find('%');
  if (pct != std::string_view::npos) {
    if (!parse_number(text.substr(pct + 1), 10, scope)) return std::nullopt;
    text = text.substr(0, pct);
  }
  auto a = parse_v6(text);
  if (!a) return std::nullopt;
  return SocketAddress::v6(*a, port, 0, scope);
}

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    h_ = std::exchange(o.h_, kNone);
  }
  return *this;
}

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    close();
    h_ = std::exchange(o.h_, Socket::kNone);
  }
  return *this;
}

}  // namespace zelm::os
