// The UTC offset on Linux follows a change of the time zone while the
// process runs (TZ here; /etc/localtime is read the same way).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/clock.h"

namespace zelm::os {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  ScopedTz() {
    if (const char* v = ::getenv("TZ")) old_ = v;
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    (void)utc_offset_seconds();
  }
  void set(const char* tz) { ::setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> old_;
};

TEST(UtcOffset, FollowsAZoneChangeWhileRunning) {
  ScopedTz tz;
  // POSIX zone strings without daylight time: the name, then the offset
  // west of UTC.
  tz.set("AAA0");
  EXPECT_EQ(utc_offset_seconds(), 0);
  tz.set("BBB-5:30");
  EXPECT_EQ(utc_offset_seconds(), 5 * 3600 + 30 * 60);
  tz.set("CCC3");
  EXPECT_EQ(utc_offset_seconds(), -3 * 3600);
}

}  // namespace
}  // namespace zelm::os
