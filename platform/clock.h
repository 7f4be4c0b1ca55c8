// Clocks: wall time, a monotonic time since boot that keeps counting while
// the machine sleeps, and the current offset of local time from UTC.
#pragma once

#include <cstdint>

namespace zelm::os {

// Unix seconds (UTC) from the system clock, which the user can set.
std::int64_t wall_now();
// Milliseconds since system start, counting suspend (Win32 GetTickCount64,
// Linux CLOCK_BOOTTIME). Never goes back while the machine runs.
std::uint64_t monotonic_ms();
// Seconds east of UTC of the local time zone right now (UTC+1 gives 3600),
// by the zone the system has at the moment of the call.
std::int32_t utc_offset_seconds();

}  // namespace zelm::os
