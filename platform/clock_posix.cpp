// Clocks on Linux: CLOCK_REALTIME, CLOCK_BOOTTIME (keeps counting in
// suspend, unlike CLOCK_MONOTONIC) and localtime_r's tm_gmtoff. localtime_r
// reads the time zone (TZ, /etc/localtime) only once per process unless
// tzset() asks again, so every offset reading does: a zone changed while the
// service runs counts from then on, as on Windows.
#include "platform/clock.h"

#include <time.h>

namespace zelm::os {

std::int64_t wall_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

std::uint64_t monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::int32_t utc_offset_seconds() {
  ::tzset();
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace zelm::os
