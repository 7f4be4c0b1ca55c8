// Helpers shared by the crypto tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/bytes.h"

namespace zelm::crypto::test {

// Hex digits to bytes; white space between digits is skipped.
inline Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  int high = -1;
  for (char c : hex) {
    const int v = nibble(c);
    // Skipping leaves high alone, so a gap may even fall between the two digits of one byte.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      // The first digit is the upper half: "a0" gives 10 << 4 | 0 = 160. A last digit without a
      // partner never gets here and adds no byte.
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// The parentheses ask for n copies of b; braces would mean a list of two elements.
inline Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }

// first, first + 1, ... (wrapping), n bytes.
inline Bytes counting(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  // The cast wraps past 0xff: with first = 0xf0, the element at i = 16 is 0x00.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

inline Bytes to_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

template <class Range>
std::string hex(const Range& r) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Reading each element as unsigned keeps b >> 4 within 0 to 15, so both lookups stay inside
  // kDigits even for a range of signed char.
  for (std::uint8_t b : r) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace zelm::crypto::test
