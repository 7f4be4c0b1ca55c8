// Emergency unlock and pause: the waits and limits by strictness, the
// window of an unlock ticket, the order in which requests are refused,
// tickets lost to a turned clock or to their expiry (each told once), and
// tickets that belong to an earlier block.
#include "core/engine/emergency.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/profiles.h"
#include "core/engine/tests/engine_fixture.h"

namespace zelm::engine::test {
namespace {

using docs::EventType;
using docs::Strictness;
using docs::TicketKind;
using Kind = CoreError::Kind;

// The profile that the helpers below use when a test names no other.
constexpr std::string_view kId = "p1";

// The values are the wait for a pause, its length, the pauses per block and the wait for an
// unlock, with times in minutes. No limit on pauses is written as nullopt, while for strict the
// nullopt wait means that pauses are refused altogether.
TEST(EmergencyPolicyTable, NumbersByStrictness) {
  EXPECT_EQ(emergency_policy(Strictness::relaxed), (EmergencyPolicy{1, 15, std::nullopt, 5}));
  EXPECT_EQ(emergency_policy(Strictness::normal), (EmergencyPolicy{5, 10, 3, 30}));
  EXPECT_EQ(emergency_policy(Strictness::strict), (EmergencyPolicy{std::nullopt, 0, 0, 60}));
  EXPECT_EQ(kUnlockWindowS, 300);
}

// Wraps the engine calls with a default profile, so that a test reads as a sequence of requests,
// clock steps and redemptions. Time moves only when a test moves clock_.
class EmergencyTest : public EngineTest {
 protected:
  // A block of profile p1 on this device, started at the current time.
  void block(std::string strictness = "normal",
             std::optional<std::uint32_t> max_duration_min = std::nullopt,
             const std::string& id = std::string(kId)) {
    // The profile has to exist before its block starts. Both steps happen without moving the
    // clock, so a ticket requested right after block() has the block's start as its requested_at.
    add_profiles({profile(id, {me()}, max_duration_min, std::move(strictness))});
    start_block(id, clock_->now());
  }

  Result<EmergencyTicket, CoreError> request(TicketKind kind, std::string_view id = kId) {
    return request_emergency_ticket(core(), id, kind);
  }
  // Uses the form without a sentence check; tests of the sentence call redeem_emergency_ticket
  // directly.
  Result<void, CoreError> redeem(std::string_view id = kId) {
    return redeem_emergency_ticket(core(), id);
  }
  // The error of a failed redemption (NotFound when it unexpectedly succeeds).
  CoreError redeem_error(std::string_view id = kId) {
    // Each call is a real redemption that can use up a ticket or its loss report, so two calls in
    // a row may give different errors.
    auto r = redeem(id);
    EXPECT_FALSE(r.ok()) << "redemption succeeded";
    return r.ok() ? CoreError::not_found() : r.error();
  }

  // Returns a copy of the block, or none when the profile has no current block. A paused block is
  // still found here, with paused_until set.
  std::optional<ActiveBlock> running(std::string_view id = kId) {
    for (auto& b : current_blocks(core())) {
      if (b.profile_id == id) return b;
    }
    return std::nullopt;
  }
};

// Runs the policy through requests and redemptions, now in seconds. For normal, an unlock asked at
// t is ready at t + 1800 and expires at t + 2100, while a pause is ready at t + 300 and lasts 600.
TEST_F(EmergencyTest, WaitsByStrictness) {
  struct Row {
    const char* strictness;
    std::int64_t end_wait_s;
    std::optional<std::int64_t> pause_wait_s;  // none: refused
    std::int64_t pause_length_s;
  };
  const Row rows[] = {
      {"relaxed", 300, 60, 900},
      {"normal", 1800, 300, 600},
      {"strict", 3600, std::nullopt, 0},
      {"Strict", 1800, 300, 600},  // an unknown text counts as normal
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.strictness);
    // "strict" and "Strict" differ as ids too, so each row gets its own profile and record. Blocks
    // of earlier rows are not ended in between.
    const std::string id = row.strictness;  // one profile per row
    // Read anew for each row, because the previous row moved the clock forward.
    const std::int64_t t = clock_->now();
    block(row.strictness, 600, id);

    auto unlock = request(TicketKind::end, id);
    ASSERT_TRUE(unlock) << unlock.error().text();
    EXPECT_EQ(*unlock,
              (EmergencyTicket{id, TicketKind::end, t, t + row.end_wait_s, t + row.end_wait_s + 300}));

    auto pause = request(TicketKind::pause, id);
    if (!row.pause_wait_s) {
      ASSERT_FALSE(pause);
      EXPECT_EQ(pause.error().kind, Kind::PauseNotAllowed);
      // A refused request must leave the earlier ticket untouched.
      EXPECT_EQ(emergency_status(core(), id), *unlock);  // the unlock stays
      continue;
    }
    ASSERT_TRUE(pause) << pause.error().text();
    // A pause ticket has no expiry, unlike an unlock ticket with its window of 300 seconds.
    EXPECT_EQ(*pause, (EmergencyTicket{id, TicketKind::pause, t, t + *row.pause_wait_s, std::nullopt}));
    // A profile holds one ticket at a time, so a granted pause request replaces the waiting
    // unlock.
    EXPECT_EQ(emergency_status(core(), id), *pause);  // the unlock was dropped

    clock_->advance(*row.pause_wait_s);
    ASSERT_TRUE(redeem(id));
    const std::int64_t now = t + *row.pause_wait_s;
    // The pause is counted from the redemption, not from the request. For relaxed that is t + 60 +
    // 900.
    EXPECT_EQ(running(id)->paused_until, now + row.pause_length_s);
    EXPECT_EQ(local().emergency.at(id).pauses_used, 1u);
    const auto log = events();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().type, EventType::emergency_pause);
    EXPECT_EQ(log.back().profile_id, id);
    EXPECT_EQ(log.back().at, now);
    EXPECT_EQ(log.back().until, now + row.pause_length_s);
    EXPECT_EQ(log.back().reason, std::nullopt);
  }
}

// The pause is redeemed at 300 seconds and runs to 900. At 899 the block is still lifted, and at
// exactly 900 it applies again, so paused_until itself is no longer part of the pause.
TEST_F(EmergencyTest, PauseLiftsTheBlockFromTheView) {
  block();
  ASSERT_TRUE(request(TicketKind::pause));
  clock_->advance(300);
  ASSERT_TRUE(redeem());
  EXPECT_FALSE(effective_block(core()).active);
  clock_->advance(599);
  EXPECT_FALSE(effective_block(core()).active);
  clock_->advance(1);
  EXPECT_TRUE(effective_block(core()).active);
}

// Asking again must not restart the wait, or else push back the expiry. Both repeats, at 60 and
// 1060 seconds, return the ticket with its first times.
TEST_F(EmergencyTest, AskingAgainGivesTheSameTicket) {
  block();
  const auto first = request(TicketKind::end);
  ASSERT_TRUE(first);
  clock_->advance(60);
  EXPECT_EQ(*request(TicketKind::end), *first);
  clock_->advance(1000);
  EXPECT_EQ(*request(TicketKind::end), *first);
  // Only 1060 of the 1800 seconds have passed. The error carries ready_at, and the ticket survives
  // both early tries.
  EXPECT_EQ(redeem_error().kind, Kind::NotReady);
  EXPECT_EQ(redeem_error(), CoreError::not_ready(first->ready_at));
  EXPECT_EQ(emergency_status(core(), kId), *first);  // an early try keeps the ticket
}

// The last usable second is expires_at itself. Redeeming there ends the block in the shared state
// and removes the whole emergency record, not just the ticket.
TEST_F(EmergencyTest, UnlockIsUsableUntilItsExpiryInclusive) {
  block();
  const std::int64_t t = clock_->now();
  ASSERT_TRUE(request(TicketKind::end));
  clock_->advance(1800 + 300);  // exactly expires_at
  ASSERT_TRUE(redeem());
  EXPECT_FALSE(running());
  EXPECT_FALSE(state().profiles.at(std::string(kId)).active);
  EXPECT_EQ(state().profiles.at(std::string(kId)).changed_at, t + 2100);
  EXPECT_FALSE(local().emergency.contains(std::string(kId)));
  const auto log = events();
  ASSERT_EQ(log.size(), 2u);
  // Two events are written, in this order: the general end of the block, with its reason, and then
  // the emergency end.
  EXPECT_EQ(log[0].type, EventType::block_end);
  EXPECT_EQ(log[0].reason, "emergency_end");
  EXPECT_EQ(log[1].type, EventType::emergency_end);
}

// Together with the test above this fixes the boundary: 2100 seconds still works, 2101 does not.
TEST_F(EmergencyTest, UnlockOneSecondLateIsExpiredOnceThenNotFound) {
  block();
  ASSERT_TRUE(request(TicketKind::end));
  clock_->advance(1800 + 300 + 1);
  // The status leaves out an expired ticket by comparing times, before any transaction has removed
  // it.
  EXPECT_EQ(emergency_status(core(), kId), std::nullopt);  // past its expiry already
  // The first redemption reports the loss and uses up that report, so the second finds neither
  // ticket nor reason. The block goes on in both cases.
  EXPECT_EQ(redeem_error().kind, Kind::TicketExpired);
  EXPECT_EQ(redeem_error().kind, Kind::NotFound);
  EXPECT_TRUE(running());
}

TEST_F(EmergencyTest, ExpiredTicketSeenFirstByTheRedemption) {
  // The ticket's expiry has passed but no transaction has run since: the
  // rules of the redeeming transaction expire it, and it is reported once.
  block();
  ASSERT_TRUE(request(TicketKind::end));
  clock_->advance(4000);
  EXPECT_EQ(redeem_error().kind, Kind::TicketExpired);
  // The flag is already cleared although it was set within the same redemption; left set, it would
  // be reported a second time.
  EXPECT_FALSE(local().emergency.at(std::string(kId)).ticket_expired);
  EXPECT_EQ(redeem_error().kind, Kind::NotFound);
}

// ---- The typed sentence, checked inside the redemption ---------------------

TEST_F(EmergencyTest, SentenceIsCheckedForAnUnlockBeforeItsWaitEnds) {
  // The check receives the profile's name and its answer is switched through accept, so one ticket
  // can be tried with a wrong and a right sentence.
  block();
  std::vector<std::string> asked;
  bool accept = false;
  auto check = [&](std::string_view name) {
    asked.emplace_back(name);
    return accept;
  };
  ASSERT_TRUE(request(TicketKind::end));

  // Refused before the ready time: the sentence, not the wait, is reported.
  auto refused = redeem_emergency_ticket(core(), kId, check);
  // A refused sentence is a successful call with its own outcome, not a CoreError. Callers have to
  // look at the value as well as at ok().
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(*refused, Redemption::sentence_refused);
  EXPECT_EQ(asked, (std::vector<std::string>{"Fokus"}));
  EXPECT_TRUE(emergency_status(core(), kId));

  accept = true;
  // With the sentence accepted, the wait is the next obstacle.
  auto early = redeem_emergency_ticket(core(), kId, check);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind, Kind::NotReady);

  // Exactly ready_at, the first second at which the unlock can be redeemed. A wrong sentence still
  // ends nothing and leaves the ticket for the next try.
  clock_->advance(1800);
  accept = false;
  ASSERT_EQ(*redeem_emergency_ticket(core(), kId, check), Redemption::sentence_refused);
  EXPECT_TRUE(running());
  accept = true;
  ASSERT_EQ(*redeem_emergency_ticket(core(), kId, check), Redemption::done);
  EXPECT_FALSE(running());
}

// The callback would refuse, and it notes that it was called. A pause, an expired unlock and a
// missing ticket must each be settled without reaching it.
TEST_F(EmergencyTest, PauseAndExpiredUnlockAreDecidedWithoutTheSentence) {
  block();
  bool asked = false;
  auto never = [&](std::string_view) {
    asked = true;
    return false;
  };
  ASSERT_TRUE(request(TicketKind::pause));
  clock_->advance(300);
  ASSERT_EQ(*redeem_emergency_ticket(core(), kId, never), Redemption::done);
  EXPECT_TRUE(running()->paused_until);

  clock_->advance(600);  // the pause is over
  // The unlock is asked for at the moment the pause ends, and 2101 seconds later it is one second
  // past its window.
  ASSERT_TRUE(request(TicketKind::end));
  clock_->advance(1800 + 300 + 1);
  auto late = redeem_emergency_ticket(core(), kId, never);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, Kind::TicketExpired);

  auto none = redeem_emergency_ticket(core(), kId, never);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, Kind::NotFound);
  EXPECT_FALSE(asked);
}

// The profile "away" is active but assigned only to the phone, which separates a profile that is
// unknown from one that is merely not blocking here.
TEST_F(EmergencyTest, RefusalsOfARequestInOrder) {
  auto elsewhere = profile("away", {"phone"});
  add_profiles({elsewhere});
  start_block("away", clock_->now());
  block();

  struct Row {
    const char* name;
    std::string_view id;
    TicketKind kind;
    CoreError error;
  };
  const Row rows[] = {
      {"unknown profile", "nope", TicketKind::end, CoreError::not_found()},
      {"not on this device", "away", TicketKind::end,
       CoreError::invalid("profile is not active on this device")},
      {"pause elsewhere", "away", TicketKind::pause,
       CoreError::invalid("profile is not active on this device")},
  };
  for (const Row& row : rows) {
    auto r = request(row.kind, row.id);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
  }
  // Redeeming makes no such distinction: without a ticket both ids give the same error.
  EXPECT_EQ(redeem_error("away"), CoreError::not_found());
  EXPECT_EQ(redeem_error("nope"), CoreError::not_found());

  // A pause while one runs is refused as running; once the pauses are used
  // up, as not allowed, running or not.
  ASSERT_TRUE(request(TicketKind::pause));
  clock_->advance(300);
  ASSERT_TRUE(redeem());
  // One of three pauses is used, so the limit does not apply yet and the running pause is the
  // reason given.
  auto again = request(TicketKind::pause);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::invalid("emergency pause already running"));
  auto l = local();
  // Set by hand to reach the limit while the pause is still running. The same request now gets the
  // other error, which shows that the limit is tested first.
  l.emergency.at(std::string(kId)).pauses_used = 3;
  put_local(l);
  EXPECT_EQ(request(TicketKind::pause).error(), CoreError::pause_not_allowed());
  // An unlock is still possible during a pause.
  EXPECT_TRUE(request(TicketKind::end));
}

// Each round takes 300 seconds of waiting and 600 of pause. pauses_left reads 3, 2 and 1 at the
// start of the rounds and 0 after them.
TEST_F(EmergencyTest, PausesPerBlock) {
  block();  // normal: three
  for (std::uint32_t left = 3; left > 0; --left) {
    EXPECT_EQ(running()->pauses_left, left);
    ASSERT_TRUE(request(TicketKind::pause));
    clock_->advance(300);
    ASSERT_TRUE(redeem());
    clock_->advance(600);  // the pause runs out
    // The clock stands exactly at the end of the pause, where paused_until is already gone and the
    // next request is possible.
    EXPECT_FALSE(running()->paused_until);
  }
  EXPECT_EQ(running()->pauses_left, 0u);
  EXPECT_EQ(local().emergency.at(std::string(kId)).pauses_used, 3u);
  EXPECT_EQ(request(TicketKind::pause).error(), CoreError::pause_not_allowed());
  EXPECT_EQ(count(EventType::emergency_pause), 3u);
}

// Five rounds go past the three that normal allows. The pauses are still counted in pauses_used,
// but pauses_left stays empty because there is no limit to subtract from.
TEST_F(EmergencyTest, RelaxedPausesAreUnlimited) {
  block("relaxed");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(request(TicketKind::pause));
    clock_->advance(60);
    ASSERT_TRUE(redeem());
    clock_->advance(900);
  }
  EXPECT_EQ(running()->pauses_left, std::nullopt);
  EXPECT_EQ(local().emergency.at(std::string(kId)).pauses_used, 5u);
}

// The strictness is judged again at redemption, so a ticket granted under normal does not outlive
// the change to strict.
TEST_F(EmergencyTest, PauseTicketRefusedWhenTheProfileBecameStrict) {
  block("normal", 600);
  ASSERT_TRUE(request(TicketKind::pause));
  auto view = account_overview(core()).profiles.at(0);
  view.strictness = Strictness::strict;  // tightening passes the lock rule
  ASSERT_TRUE(save_profile(core(), view));
  clock_->advance(300);
  EXPECT_EQ(redeem_error(), CoreError::pause_not_allowed());
  // The refusal also drops the ticket, which is why the second try finds nothing instead of being
  // refused again.
  EXPECT_FALSE(local().emergency.at(std::string(kId)).ticket);
  EXPECT_EQ(redeem_error(), CoreError::not_found());
}

// The wall clock goes back 3600 seconds while the monotonic one moves on by 10, and that
// contradiction voids the ticket.
TEST_F(EmergencyTest, TurnedClockVoidsTheTicketOnce) {
  block();
  ASSERT_TRUE(request(TicketKind::end));
  clock_->set(clock_->now() - 3600, kMono0 + 10);  // an hour back, ten seconds later
  // Reading the status runs no transaction, so the ticket still shows until the redemption applies
  // the rules.
  EXPECT_EQ(emergency_status(core(), kId)->kind, TicketKind::end);  // no rule ran yet
  EXPECT_EQ(redeem_error(), CoreError::clock_tampered());
  EXPECT_EQ(redeem_error(), CoreError::not_found());
  // One event in total, although two redemptions ran after the clock was turned.
  EXPECT_EQ(count(EventType::clock_tampered), 1u);
}

// The reason for a loss is kept for one report only. Cancelling or asking anew makes it obsolete,
// and a later redemption must not bring it up.
TEST_F(EmergencyTest, NewRequestOrCancelClearsWhyTheLastOneWasLost) {
  block();
  ASSERT_TRUE(request(TicketKind::end));
  clock_->advance(2101);
  ASSERT_TRUE(cancel_emergency_ticket(core(), kId));  // the rules set ticket_expired first
  // The record itself stays after the cancel; only the ticket and both loss flags are cleared.
  const docs::EmergencyRec rec = local().emergency.at(std::string(kId));
  EXPECT_FALSE(rec.ticket);
  EXPECT_FALSE(rec.ticket_expired);
  EXPECT_FALSE(rec.tamper_voided);
  EXPECT_EQ(redeem_error(), CoreError::not_found());

  ASSERT_TRUE(request(TicketKind::end));
  clock_->advance(2101);
  ASSERT_TRUE(request(TicketKind::pause));  // expired unlock, then a new request
  EXPECT_FALSE(local().emergency.at(std::string(kId)).ticket_expired);
}

// Cancelling succeeds both for a profile without a record and for an unknown one, and must not
// create a record for either.
TEST_F(EmergencyTest, CancelWithoutRecordChangesNothing) {
  block();
  touch();
  const auto before = local();
  ASSERT_TRUE(cancel_emergency_ticket(core(), kId));
  ASSERT_TRUE(cancel_emergency_ticket(core(), "nope"));
  auto after = local();
  // The clock mark may move with a transaction, so it is evened out and everything else is
  // compared.
  after.clock = before.clock;
  EXPECT_EQ(after, before);
}

// A ticket belongs to one block. If it carried over, the wait served in an old block would open a
// new one at once.
TEST_F(EmergencyTest, TicketOfAnEarlierBlockIsGone) {
  block();
  ASSERT_TRUE(request(TicketKind::end));
  // The phone ends the block and starts it again.
  clock_->advance(100);
  auto s = state();
  // Edits the stored state directly, as a change made by another device would appear here.
  s.profiles.at(std::string(kId)).active = false;
  s.profiles.at(std::string(kId)).changed_at = clock_->now();
  put_state(s);
  EXPECT_EQ(emergency_status(core(), kId), std::nullopt);
  // One second apart, so the new block's start differs from the time at which the old one ended.
  clock_->advance(1);
  start_block(std::string(kId), clock_->now());

  EXPECT_EQ(emergency_status(core(), kId), std::nullopt);
  // Now 1901 seconds after the request, inside the old ticket's window of 1800 to 2100. Only the
  // change of block can explain the refusal.
  clock_->advance(1800);
  EXPECT_EQ(redeem_error(), CoreError::not_found());
  auto fresh = request(TicketKind::end);
  ASSERT_TRUE(fresh);
  // The new ticket starts its wait from now and takes over nothing from the old one.
  EXPECT_EQ(fresh->requested_at, clock_->now());
}

TEST_F(EmergencyTest, StatusOfStaleRecordIsNone) {
  // A record whose session is not the running block's start, as a crash
  // between two transactions could leave it.
  block();
  ASSERT_TRUE(request(TicketKind::end));
  auto l = local();
  // The clock has not moved, so the ticket is not expired; one second of difference in session is
  // enough for the status to ignore it.
  l.emergency.at(std::string(kId)).session -= 1;
  put_local(l);
  EXPECT_EQ(emergency_status(core(), kId), std::nullopt);
}

}  // namespace
}  // namespace zelm::engine::test
