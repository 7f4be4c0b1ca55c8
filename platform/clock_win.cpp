// Clocks on Windows: the precise system time, GetTickCount64 (counts
// sleep) and the time-zone information's bias for the current period.
#include "platform/clock.h"

#include <windows.h>

namespace zelm::os {

namespace {
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000LL;
}  // namespace

std::int64_t wall_now() {
  FILETIME ft{};
  ::GetSystemTimePreciseAsFileTime(&ft);
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime) -
      kUnixEpochAsFileTime;
  // Floor division, so times before 1970 round down like on Linux.
  std::int64_t secs = ticks / kFileTimeTicksPerSecond;
  if (ticks % kFileTimeTicksPerSecond < 0) --secs;
  return secs;
}

std::uint64_t monotonic_ms() { return ::GetTickCount64(); }

std::int32_t utc_offset_seconds() {
  TIME_ZONE_INFORMATION tz{};
  const DWORD which = ::GetTimeZoneInformation(&tz);
  LONG bias = tz.Bias;  // minutes: UTC = local + bias
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += tz.DaylightBias;
  else if (which == TIME_ZONE_ID_STANDARD) bias += tz.StandardBias;
  else if (which == TIME_ZONE_ID_INVALID) return 0;
  return static_cast<std::int32_t>(-bias * 60);
}

}  // namespace zelm::os
