// Bypass reports: once per running block, otherwise once an hour, and a
// wall clock set back does not silence the next report.
#include "core/engine/bypass.h"

#include <gtest/gtest.h>

#include "core/engine/tests/engine_fixture.h"

namespace zelm::engine::test {
namespace {

using docs::EventType;

class BypassTest : public EngineTest {
 protected:
  using Reports = std::vector<std::pair<std::optional<std::string>, std::int64_t>>;

  // The bypass reports of the log: (profile id, at).
  Reports reports() {
    Reports out;
    for (const auto& e : events()) {
      if (e.type == EventType::bypass_detected) out.emplace_back(e.profile_id, e.at);
    }
    return out;
  }
};

TEST_F(BypassTest, OncePerBlock) {
  add_profiles({profile("p1", {me()})});
  const std::int64_t t = clock_->now();
  start_block("p1", t);
  report_bypass(core(), "p1");
  clock_->advance(10);
  report_bypass(core(), "p1");
  EXPECT_EQ(reports(), (Reports{{"p1", t}}));
  EXPECT_TRUE(local().emergency.at("p1").bypass_reported);

  // The block ends and starts again: a new block is reported once more.
  auto s = state();
  s.profiles.at("p1").active = false;
  s.profiles.at("p1").changed_at = t + 20;
  put_state(s);
  clock_->advance(20);
  start_block("p1", t + 30);
  report_bypass(core(), "p1");
  report_bypass(core(), "p1");
  EXPECT_EQ(reports(), (Reports{{"p1", t}, {"p1", t + 30}}));
  // Per-block reports leave the hourly limit alone.
  EXPECT_EQ(local().last_global_bypass_at, std::nullopt);
}

TEST_F(BypassTest, BlockOfAProfileThatSparesThisDeviceIsReportedOnce) {
  add_profiles({profile("phone-only", {"phone"})});
  start_block("phone-only", clock_->now());
  report_bypass(core(), "phone-only");
  report_bypass(core(), "phone-only");
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(BypassTest, HourlyWithoutARunningBlock) {
  const std::int64_t t = clock_->now();
  report_bypass(core(), std::nullopt);
  clock_->advance(3599);
  report_bypass(core(), std::nullopt);
  EXPECT_EQ(reports(), (Reports{{std::nullopt, t}}));
  clock_->advance(1);
  report_bypass(core(), std::nullopt);
  EXPECT_EQ(reports(), (Reports{{std::nullopt, t}, {std::nullopt, t + 3600}}));
  EXPECT_EQ(local().last_global_bypass_at, t + 3600);
}

TEST_F(BypassTest, SuppressedInsideTheHourReportedAgainAfterTheClockWasSetBack) {
  const std::int64_t t = clock_->now();
  report_bypass(core(), std::nullopt);
  clock_->advance(1800);
  report_bypass(core(), std::nullopt);
  EXPECT_EQ(reports().size(), 1u);

  // The wall clock goes back before the last report (same boot); nothing is
  // blocked, so the rules' time follows the wall clock.
  clock_->set(t - 100, kMono0 + 1900);
  report_bypass(core(), std::nullopt);
  EXPECT_EQ(reports(), (Reports{{std::nullopt, t}, {std::nullopt, t - 100}}));
  EXPECT_EQ(local().last_global_bypass_at, t - 100);
}

TEST_F(BypassTest, ProfileNotBlockingFallsUnderTheHourlyLimit) {
  const std::int64_t t = clock_->now();
  add_profiles({profile("ended", {me()}), profile("expired", {me()}, 30)});
  auto s = state();
  s.profiles["ended"] = docs::ProfileState{false, t - 10, "phone", std::nullopt};
  put_state(s);
  start_block("expired", t - 31 * 60);  // past its 30 minutes, not yet ended by a rule

  report_bypass(core(), "expired");
  report_bypass(core(), "ended");
  report_bypass(core(), "unknown");
  EXPECT_EQ(reports(), (Reports{{"expired", t}}));
  clock_->advance(3600);
  report_bypass(core(), "ended");
  EXPECT_EQ(reports(), (Reports{{"expired", t}, {"ended", t + 3600}}));
}

TEST_F(BypassTest, ProfileIdThatIsNotUtf8CountsAsNoneAndTheLogStaysReadable) {
  const std::int64_t t = clock_->now();
  add_profiles({profile("p1", {me()}, 30)});
  report_bypass(core(), std::string_view("p1\xFF"));
  EXPECT_EQ(reports(), (Reports{{std::nullopt, t}}));
  // Later transactions still read events.json: the block runs past its
  // maximum and is ended, with its event logged.
  start_block("p1", t);
  clock_->advance(31 * 60);
  report_bypass(core(), std::nullopt);
  EXPECT_FALSE(state().profiles.at("p1").active);
}

}  // namespace
}  // namespace zelm::engine::test
