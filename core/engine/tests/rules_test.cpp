// The automatic rules as every transaction runs them: the clock check
// against the last clock mark, block ends at their maximum duration, pause
// ends by the late time, ticket expiry, and the cleanup of stale emergency
// records. All with a clock the test sets.
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/block_view.h"
#include "core/engine/diagnostics.h"
#include "core/engine/error.h"
#include "core/engine/rules.h"
#include "core/engine/tests/engine_fixture.h"
#include "platform/file.h"

namespace zelm::engine::test {
namespace {

using docs::EventType;

// Keeps order and repeats, so one comparison checks which events were written, how many and in
// what sequence.
std::vector<EventType> types(const std::vector<docs::Event>& events) {
  std::vector<EventType> out;
  for (const auto& e : events) out.push_back(e.type);
  return out;
}

class RulesTest : public EngineTest {
 protected:
  // After this, events() shows only what later transactions write. A failed ASSERT leaves just
  // this helper; the calling test runs on.
  void clear_events() { ASSERT_TRUE(os::remove_file(store_dir() / store::kEventsFile)); }
};

// --- clock check -------------------------------------------------------------

TEST_F(RulesTest, ClockTurnedTable) {
  constexpr std::int64_t T = kT0;
  constexpr auto M = static_cast<std::int64_t>(kMono0);
  struct Case {
    const char* what;
    // Written as wall time, monotonic reading, trusted time; the last two may be absent.
    docs::ClockMark mark;
    std::int64_t wall;
    std::optional<std::int64_t> mono;
    bool turned;
  };
  // On the same boot the monotonic clock says how far the wall clock should have moved: 1000 s
  // here, so T + 940 is 60 s behind and passes, while T + 939 does not. A monotonic reading below
  // the mark means a restart, and the wall clock is then held against the later of marked and
  // trusted time: with T + 500 trusted, T + 440 passes and T + 439 does not. The extreme rows have
  // differences that do not fit in 64 signed bits.
  const Case cases[] = {
      {"same boot, clocks in step", {T, M, T}, T + 1000, M + 1000, false},
      {"same boot, 60 s behind", {T, M, T}, T + 940, M + 1000, false},
      {"same boot, 61 s behind", {T, M, T}, T + 939, M + 1000, true},
      {"same boot, 600 s ahead", {T, M, T}, T + 1600, M + 1000, false},
      {"same boot, 660 s ahead", {T, M, T}, T + 1660, M + 1000, true},
      {"restart, 60 s before the mark", {T, M, T}, T - 60, M - 5000, false},
      {"restart, 61 s before the mark", {T, M, T}, T - 61, M - 5000, true},
      {"restart, a day later", {T, M, T}, T + 86400, 5, false},
      {"restart, trusted ahead of wall", {T, M, T + 500}, T + 439, 5, true},
      {"restart, trusted ahead, 60 s", {T, M, T + 500}, T + 440, 5, false},
      {"no monotonic reading now", {T, M, T}, T - 61, std::nullopt, true},
      {"mark without monotonic", {T, std::nullopt, std::nullopt}, T - 60, M, false},
      {"extreme mark, no overflow",
       {std::numeric_limits<std::int64_t>::min(), 0, std::nullopt},
       std::numeric_limits<std::int64_t>::max(), 0, true},
      {"extreme mark after restart",
       {std::numeric_limits<std::int64_t>::min(), M, std::nullopt}, T, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clock_turned(c.mark, c.wall, c.mono), c.turned);
  }
}

// The drift table through whole transactions: the mark the last one left,
// the clock now, and whether a clock_tampered event was written.
TEST_F(RulesTest, DriftDecidesTamperEvents) {
  struct Case {
    const char* what;
    std::int64_t wall_step;
    std::optional<std::int64_t> mono_step;  // none: a restart (monotonic starts again near 0)
    bool tampered;
  };
  const Case cases[] = {
      {"60 s behind", 1000 - 60, 1000, false},
      {"61 s behind", 1000 - 61, 1000, true},
      {"600 s ahead", 1000 + 600, 1000, false},
      {"660 s ahead", 1000 + 660, 1000, true},
      {"restart, 60 s before the mark", -60, std::nullopt, false},
      {"restart, 61 s before the mark", -61, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // From the second case on, this steps both clocks back behind the mark of the case before,
    // which can itself count as a turned clock. The clear_events() after touch() drops that event,
    // so that only the step under test is judged.
    clock_->set(kT0, kMono0);
    touch();  // leaves the mark {kT0, kMono0, kT0}
    clear_events();
    // 3 lies below the marked kMono0, which the clock check takes for a restart.
    const std::uint64_t mono = c.mono_step ? kMono0 + static_cast<std::uint64_t>(*c.mono_step) : 3;
    clock_->set(kT0 + c.wall_step, mono);
    // No emergency record exists here, so no id is reported even when the tamper event is written.
    EXPECT_TRUE(touch().empty());
    const auto ev = events();
    if (c.tampered) {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].type, EventType::clock_tampered);
      EXPECT_EQ(ev[0].profile_id, std::nullopt);  // nothing pending: one event without profile
      EXPECT_EQ(ev[0].device_id, me());
    } else {
      EXPECT_TRUE(ev.empty());
    }
    // The next transaction compares against the fresh mark.
    clear_events();
    // The clock has not moved since the last touch. A second event here would mean that the old
    // mark survived and one jump is reported again and again.
    touch();
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(RulesTest, TurnedClockVoidsTicketsAndPauses) {
  add_profiles({profile("a", {me()}), profile("b", {me()}), profile("c", {me()})});
  start_block("a", kT0 - 100);
  start_block("b", kT0 - 100);
  start_block("c", kT0 - 100);
  docs::LocalDoc l = local();
  l.clock = docs::ClockMark{kT0, static_cast<std::int64_t>(kMono0), kT0};
  // The session has to equal the start of the running block, kT0 - 100; with any other value the
  // record would be dropped as stale before the test could look at it.
  l.emergency["a"] = docs::EmergencyRec{.session = kT0 - 100,
                                        .ticket = docs::TicketRec{docs::TicketKind::end, kT0,
                                                                  kT0 + 1800, kT0 + 2100}};
  l.emergency["b"] = docs::EmergencyRec{.session = kT0 - 100, .pauses_used = 1,
                                        .paused_until = kT0 + 5000};
  // Neither a ticket nor a pause, so the turned clock has nothing to void: "c" gets no flag, no
  // event and no place in the returned ids.
  l.emergency["c"] = docs::EmergencyRec{.session = kT0 - 100};
  put_local(l);

  // By the monotonic clock it should be kT0 + 10, so the wall clock is 3610 s behind, far beyond
  // the 60 s allowed.
  clock_->set(kT0 - 3600, kMono0 + 10);  // an hour back
  EXPECT_EQ(touch(), (std::vector<std::string>{"a", "b"}));

  const auto after = local();
  EXPECT_EQ(after.emergency.at("a").ticket, std::nullopt);
  EXPECT_TRUE(after.emergency.at("a").tamper_voided);
  EXPECT_EQ(after.emergency.at("b").paused_until, std::nullopt);
  // Voiding a pause does not give it back; it still counts as used.
  EXPECT_EQ(after.emergency.at("b").pauses_used, 1u);
  EXPECT_FALSE(after.emergency.at("c").tamper_voided);
  const auto ev = events();
  // One event for each profile that lost something, in place of the single event without a
  // profile.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].profile_id, "a");
  EXPECT_EQ(ev[1].profile_id, "b");
  EXPECT_EQ(types(ev), (std::vector{EventType::clock_tampered, EventType::clock_tampered}));
  // Trusted time followed the monotonic clock, not the wall clock turned back.
  EXPECT_EQ(after.clock->trusted, kT0 + 10);
}

// --- maximum duration --------------------------------------------------------

TEST_F(RulesTest, BlockEndsAtExactlyItsMaximumDuration) {
  add_profiles({profile("p", {me()}, 30)});
  start_block("p", kT0, "murv-1");
  const auto version = state().version;
  int changes = 0;
  set_change_listener(core(), [&] { ++changes; });

  // Both clocks move by the same 18000 s, so the clock check stays quiet and only the duration
  // rule acts.
  clock_->set(kT0 + 5 * 3600, kMono0 + 5 * 3600);  // the rules run hours later
  EXPECT_EQ(touch(), (std::vector<std::string>{"p"}));

  const auto st = state();
  EXPECT_EQ(st.version, version + 1);
  // The end is dated 30 * 60 = 1800 s after the start, not at the hour the rules ran, and the scan
  // token of the start is kept.
  EXPECT_EQ(st.profiles.at("p"), (docs::ProfileState{false, kT0 + 1800, me(), "murv-1"}));
  const auto ev = events();
  ASSERT_EQ(types(ev), (std::vector{EventType::block_end, EventType::auto_end}));
  EXPECT_EQ(ev[0].at, kT0 + 1800);
  EXPECT_EQ(ev[0].reason, "expired");
  EXPECT_EQ(ev[0].profile_id, "p");
  EXPECT_EQ(ev[1].at, kT0 + 1800);
  EXPECT_EQ(ev[1].reason, std::nullopt);
  EXPECT_NE(ev[0].id, ev[1].id);
  // The listener is called once for the transaction, although the end wrote two events.
  EXPECT_EQ(changes, 1);
}

TEST_F(RulesTest, BlockOneSecondBeforeItsEndKeepsRunning) {
  add_profiles({profile("p", {me()}, 30)});
  start_block("p", kT0);
  clock_->set(kT0 + 1799, kMono0);
  EXPECT_TRUE(touch().empty());
  EXPECT_TRUE(state().profiles.at("p").active);
  // The limit is inclusive: at 1799 s the block runs, at 1800 s it is over.
  clock_->set(kT0 + 1800, kMono0 + 1);
  EXPECT_EQ(touch(), (std::vector<std::string>{"p"}));
}

// The profile names only "phone", so this device ends the block in the shared state and reports
// the id, but writes no events for it.
TEST_F(RulesTest, BlockOfAnotherDeviceEndsWithoutEvents) {
  add_profiles({profile("p", {"phone"}, 30)});
  start_block("p", kT0);
  clock_->set(kT0 + 1800, kMono0);
  EXPECT_EQ(touch(), (std::vector<std::string>{"p"}));
  EXPECT_FALSE(state().profiles.at("p").active);
  EXPECT_TRUE(events().empty());
}

TEST_F(RulesTest, BlockOfDeletedProfileEndsSilently) {
  auto p = profile("p", {me()});
  p.deleted = true;
  add_profiles({p});
  start_block("p", kT0 - 50);
  // The block ends although no maximum duration was reached, dated at the current time; neither
  // the returned ids nor the events mention it.
  EXPECT_TRUE(expire_due(core()).empty());
  EXPECT_EQ(state().profiles.at("p"), (docs::ProfileState{false, kT0, me(), std::nullopt}));
  EXPECT_TRUE(events().empty());
}

TEST_F(RulesTest, EndTimeNeverWrapsAround) {
  // 10080 minutes are 604800 s, which no longer fit above kLate. A wrapped sum would be negative,
  // look long past and end the block at once.
  constexpr std::int64_t kLate = std::numeric_limits<std::int64_t>::max() - 10;
  add_profiles({profile("p", {me()}, 10080)});
  start_block("p", kLate);
  EXPECT_TRUE(touch().empty());
  EXPECT_TRUE(state().profiles.at("p").active);
}

TEST_F(RulesTest, EndBlockAlwaysMovesChangedAtForward) {
  add_profiles({profile("p", {me()})});
  struct Case {
    std::int64_t old_changed_at;
    std::int64_t at;
    std::int64_t expected;
  };
  // The new changed_at is the later of the requested time and the old value plus one. With the old
  // value at kT0 + 100 and the end at kT0 the result is kT0 + 101. At the largest value there is
  // no room for plus one, so it stays.
  const Case cases[] = {
      {kT0, kT0 + 5, kT0 + 5},
      {kT0, kT0, kT0 + 1},
      {kT0 + 100, kT0, kT0 + 101},
      {std::numeric_limits<std::int64_t>::max(), kT0, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    // Loaded anew for each case and never saved, so pending_events holds just the two events of
    // this end.
    auto docs = load_docs(core());
    ASSERT_TRUE(docs.ok());
    // Started by "phone": the expected state below shows that the ending device replaces the
    // starting one while the token "m" stays.
    docs->state.profiles["p"] = docs::ProfileState{true, c.old_changed_at, "phone", "m"};
    end_block(core(), *docs, "p", c.at, kReasonEmergencyEnd);
    EXPECT_EQ(docs->state.profiles.at("p"), (docs::ProfileState{false, c.expected, me(), "m"}));
    EXPECT_EQ(types(docs->pending_events),
              (std::vector{EventType::block_end, EventType::emergency_end}));
  }
  // A profile that was never switched gets a state without a scan token.
  auto docs = load_docs(core());
  ASSERT_TRUE(docs.ok());
  // With no earlier state there is nothing to move past, so the given time is taken as it is, and
  // no block ended, so no events are queued.
  end_block(core(), *docs, "p", kT0, kReasonExpired);
  EXPECT_EQ(docs->state.profiles.at("p"), (docs::ProfileState{false, kT0, me(), std::nullopt}));
  EXPECT_TRUE(docs->pending_events.empty());
}

TEST_F(RulesTest, WallClockForwardDoesNotBringTheEndNearer) {
  add_profiles({profile("p", {me()}, 60)});
  start_block("p", kT0);
  touch();  // mark {kT0, kMono0, kT0}
  clear_events();

  // The wall clock leads by 85800 s, beyond the tolerance, so time is counted by the monotonic
  // clock: 600 of the 3600 s are used up.
  clock_->set(kT0 + 86400, kMono0 + 600);  // a day ahead, ten minutes really passed
  EXPECT_TRUE(touch().empty());
  EXPECT_TRUE(state().profiles.at("p").active);
  EXPECT_TRUE(is_blocking(core(), "p"));
  EXPECT_EQ(types(events()), (std::vector{EventType::clock_tampered}));

  // Both clocks advance by 3000 s, which brings the counted time to 600 + 3000 = 3600 s, the
  // block's maximum.
  clock_->set(kT0 + 86400 + 3000, kMono0 + 3600);
  EXPECT_EQ(touch(), (std::vector<std::string>{"p"}));
  // Dated in counted time; the wall clock already shows kT0 + 89400.
  EXPECT_EQ(state().profiles.at("p").changed_at, kT0 + 3600);
}

// --- emergency records ---------------------------------------------------------

TEST_F(RulesTest, StaleEmergencyRecordsAreRemoved) {
  add_profiles({profile("a", {me()}), profile("b", {me()})});
  start_block("a", kT0 - 100);
  docs::LocalDoc l = local();
  l.emergency["a"] = docs::EmergencyRec{.session = kT0 - 999};  // an earlier block of "a"
  l.emergency["b"] = docs::EmergencyRec{.session = kT0 - 100};  // "b" is not active
  l.emergency["z"] = docs::EmergencyRec{.session = kT0 - 100};  // no state at all
  put_local(l);
  // Dropping stale records is cleanup, so it reports no ids.
  EXPECT_TRUE(touch().empty());
  EXPECT_TRUE(local().emergency.empty());
}

TEST_F(RulesTest, TicketExpiresOneSecondAfterItsExpiry) {
  add_profiles({profile("p", {me()})});
  start_block("p", kT0 - 100);
  docs::LocalDoc l = local();
  l.emergency["p"] = docs::EmergencyRec{
      .session = kT0 - 100,
      .ticket = docs::TicketRec{docs::TicketKind::end, kT0 - 50, kT0 - 10, kT0}};
  put_local(l);

  EXPECT_TRUE(touch().empty());  // expires_at == now: still valid
  ASSERT_TRUE(local().emergency.at("p").ticket.has_value());

  clock_->advance(1);
  EXPECT_EQ(touch(), (std::vector<std::string>{"p"}));
  const auto rec = local().emergency.at("p");
  EXPECT_EQ(rec.ticket, std::nullopt);
  // The record stays because its block still runs; the flag tells an expired ticket from one
  // voided by a turned clock.
  EXPECT_TRUE(rec.ticket_expired);
}

TEST_F(RulesTest, PauseEndsByTheLateTimeWithTheWallClockTurnedBack) {
  add_profiles({profile("p", {me()})});
  start_block("p", kT0 - 100);
  docs::LocalDoc l = local();
  l.clock = docs::ClockMark{kT0, static_cast<std::int64_t>(kMono0), kT0};
  l.emergency["p"] = docs::EmergencyRec{.session = kT0 - 100, .pauses_used = 1,
                                        .paused_until = kT0 + 600};
  put_local(l);

  // 600 s passed, but the wall clock shows only 550 (within the tolerance).
  clock_->set(kT0 + 550, kMono0 + 600);
  // The pause ends at the very second it names, kT0 + 600, where a ticket would still be valid. By
  // the wall clock alone it would last another 50 s.
  EXPECT_EQ(touch(), (std::vector<std::string>{"p"}));
  const auto rec = local().emergency.at("p");
  EXPECT_EQ(rec.paused_until, std::nullopt);
  EXPECT_EQ(rec.pauses_used, 1u);
  EXPECT_TRUE(events().empty());
}

TEST_F(RulesTest, ExpireDueReportsEachIdOnce) {
  add_profiles({profile("p", {me()})});
  start_block("p", kT0 - 100);
  docs::LocalDoc l = local();
  // The pause is over and the unlock request has expired: the rules list
  // "p" twice, expire_due once.
  l.emergency["p"] = docs::EmergencyRec{
      .session = kT0 - 100,
      .paused_until = kT0 - 5,
      .ticket = docs::TicketRec{docs::TicketKind::end, kT0 - 90, kT0 - 60, kT0 - 1}};
  put_local(l);
  auto docs = load_docs(core());
  ASSERT_TRUE(docs.ok());
  // Works on the loaded copy, which is never saved, so expire_due below finds the same overdue
  // pause and ticket in the store.
  EXPECT_EQ(expire_rules(core(), *docs, docs->now_min), (std::vector<std::string>{"p", "p"}));
  EXPECT_EQ(expire_due(core()), (std::vector<std::string>{"p"}));
}

TEST_F(RulesTest, ExpireDueFailureIsOneDiagnosticLine) {
  // A repeated key makes the whole file count as corrupt; the reader does not pick one of the two
  // values.
  put_file(store::kStateFile, "{\"version\": 1, \"version\": 2}");
  ScopedDiagnosticCapture capture;
  // A failure also returns an empty list, so the result alone does not tell it from nothing being
  // due; the diagnostic line does.
  EXPECT_TRUE(expire_due(core()).empty());
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("zelm-core: expire_due failed: storage error: corrupt file "))
      << lines[0];
  // Searched for separately because the file's path stands between the fixed opening and this
  // detail.
  EXPECT_NE(lines[0].find("duplicate field `version`"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace zelm::engine::test
