// Clocks: wall time in Unix seconds, a monotonic millisecond count, the
// current UTC offset.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace zelm::os {
namespace {

TEST(Clock, WallTimeIsUnixSeconds) {
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  EXPECT_NEAR(static_cast<double>(wall_now()), static_cast<double>(expected), 2.0);
}

TEST(Clock, MonotonicAdvancesWithTime) {
  const std::uint64_t a = monotonic_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const std::uint64_t b = monotonic_ms();
  EXPECT_GT(a, 0u);
  EXPECT_GE(b - a, 40u);  // tick granularity on Windows is about 16 ms
  EXPECT_LT(b - a, 10000u);
}

TEST(Clock, UtcOffsetIsAPlausibleZoneOffset) {
  const std::int32_t off = utc_offset_seconds();
  EXPECT_GE(off, -12 * 3600);
  EXPECT_LE(off, 14 * 3600);
  EXPECT_EQ(off % 900, 0);  // every zone is a multiple of 15 minutes
}

}  // namespace
}  // namespace zelm::os
