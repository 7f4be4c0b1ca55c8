// Arithmetic on times and versions that come from files or peers.
//
// A document read from disk or received from another device may hold any
// 64-bit value; adding a duration or a second to it must not wrap around
// (a wrapped block end would lie in the past and end the block at once, a
// wrapped version would make every peer's copy look newer). Every such sum
// saturates at the limits of its type instead.
#pragma once

#include <cstdint>
#include <limits>

namespace zelm::engine {

inline constexpr std::int64_t kSecondsPerMinute = 60;

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

// v + 1, held at the largest value.
constexpr std::uint64_t sat_inc(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}
constexpr std::int64_t sat_inc(std::int64_t v) { return sat_add(v, 1); }

// The end of a span of `minutes` that starts at `start`: start + minutes × 60.
constexpr std::int64_t end_after_minutes(std::int64_t start, std::uint32_t minutes) {
  // minutes × 60 < 2^38, so only the sum can overflow.
  return sat_add(start, static_cast<std::int64_t>(minutes) * kSecondsPerMinute);
}

// The change time of a record that an edit replaces: now, or one second
// above the record's last change when that is later. Devices merge record
// by record and keep the copy with the later `updated_at`; an edit stamped at
// or below the copy it replaces (another device's clock runs ahead, or the
// edit fell into the same second) would lose to that copy at the next sync.
constexpr std::int64_t stamp_after(std::int64_t previous, std::int64_t now) {
  const std::int64_t above = sat_inc(previous);
  return now > above ? now : above;
}

}  // namespace zelm::engine
