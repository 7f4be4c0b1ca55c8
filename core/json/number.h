// Integers from JSON number text, range-checked for the field's type.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace zelm::json {

// The integer types a record field may have, with the names the reader's
// messages use for them.
template <class Int>
struct IntInfo;
template <>
struct IntInfo<std::uint32_t> {
  static constexpr std::string_view name = "u32";
};
template <>
struct IntInfo<std::uint64_t> {
  static constexpr std::string_view name = "u64";
};
template <>
struct IntInfo<std::int64_t> {
  static constexpr std::string_view name = "i64";
};
template <>
struct IntInfo<std::int32_t> {
  static constexpr std::string_view name = "i32";
};

template <class T>
inline constexpr bool kIsJsonInt = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   (sizeof(T) == 4 || sizeof(T) == 8);

// The sign and magnitude of an integer token (JSON number text without
// fraction or exponent). `overflow` when the magnitude exceeds 2^64 - 1.
struct IntText {
  bool negative = false;
  bool overflow = false;
  std::uint64_t magnitude = 0;
};
IntText scan_int_text(std::string_view text);

// Converts the integer token to Int; false when it lies outside Int's range.
template <class Int>
bool int_from_text(std::string_view text, Int& out) {
  const IntText t = scan_int_text(text);
  if (t.overflow) return false;
  using U = std::make_unsigned_t<Int>;
  if constexpr (std::is_unsigned_v<Int>) {
    if (t.negative && t.magnitude != 0) return false;
    if (t.magnitude > std::numeric_limits<Int>::max()) return false;
    out = static_cast<Int>(t.magnitude);
  } else {
    const std::uint64_t max_pos = static_cast<U>(std::numeric_limits<Int>::max());
    if (t.negative) {
      if (t.magnitude > max_pos + 1) return false;
      out = static_cast<Int>(static_cast<U>(0) - static_cast<U>(t.magnitude));
    } else {
      if (t.magnitude > max_pos) return false;
      out = static_cast<Int>(t.magnitude);
    }
  }
  return true;
}

}  // namespace zelm::json
