// The host-name test shared by the block view, the hosts file and the
// desktop app's input check: whether a text is a usable DNS host name as
// this system writes them (lower-case ASCII letters, digits and hyphens,
// in dot-separated labels).
#pragma once

#include <cstddef>
#include <string_view>

namespace zelm::engine {

inline constexpr std::size_t kMaxHostNameBytes = 253;
inline constexpr std::size_t kMaxHostLabelBytes = 63;

// True when the text has at most 253 bytes, at least one '.', and every
// label between the dots has 1 to 63 bytes of 'a'-'z', '0'-'9' and '-',
// neither starting nor ending with '-'. Upper-case letters, '_', '*' and
// every non-ASCII byte fail; "1.2.3.4" passes.
constexpr bool is_valid_domain(std::string_view text) {
  if (text.size() > kMaxHostNameBytes) return false;
  if (text.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxHostLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace zelm::engine
