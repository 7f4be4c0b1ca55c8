// Clock: the engine's time source, injected so tests control it.
//   now()        wall-clock time, whole Unix seconds (the user can set it)
//   utc_offset() seconds east of UTC of local time at an instant
//   monotonic()  whole seconds since the machine started, counting sleep
//                and suspend, so a suspend never looks like a turned clock;
//                none when the clock offers no such reading
// SystemClock reads the OS layer's clocks.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace zelm::engine {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now() const = 0;
  virtual std::int32_t utc_offset(std::int64_t at) const = 0;
  virtual std::optional<std::uint64_t> monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now() const override { return os::wall_now(); }
  // The OS layer gives the offset in force now; nothing in the engine asks
  // for another instant's.
  std::int32_t utc_offset(std::int64_t) const override { return os::utc_offset_seconds(); }
  std::optional<std::uint64_t> monotonic() const override { return os::monotonic_ms() / 1000; }
};

}  // namespace zelm::engine
