// The block view: which blocks hold on this device, what they block (apps,
// domains, the host names built from them, the whole screen), pauses that
// lift a block from the view but not from the list, and a store that cannot
// be read.
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/block_view.h"
#include "core/engine/diagnostics.h"
#include "core/engine/emergency.h"
#include "core/engine/tests/engine_fixture.h"

namespace zelm::engine::test {
namespace {

using Strings = std::vector<std::string>;
using Set = std::set<std::string>;

Strings ids(const std::vector<ActiveBlock>& blocks) {
  // Keeps the order and any duplicates, so the comparisons below check the order of the blocks as
  // well.
  Strings out;
  for (const auto& b : blocks) out.push_back(b.profile_id);
  return out;
}

TEST(HostNames, FormsOfOneDomainEntry) {
  struct Case {
    std::string_view domain;
    Strings hosts;
  };
  const Case cases[] = {
      {"example.org", {"example.org", "www.example.org"}},
      {"*.example.org", {"example.org", "www.example.org"}},
      {"*.*.example.org", {"example.org", "www.example.org"}},
      {"www.example.org", {"www.example.org"}},
      {"*.www.example.org", {"www.example.org"}},
      {"www.org", {"www.org"}},
      {"wwwx.org", {"wwwx.org", "www.wwwx.org"}},
      {"1.2.3.4", {"1.2.3.4", "www.1.2.3.4"}},
      {"localhost", {}},
      {"Example.org", {}},
      {"*.", {}},
      {"*", {}},
      {"*.*", {}},
      {"exa mple.org", {}},
      {"example.org\n127.0.0.1 bank.example", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain));
    EXPECT_EQ(hosts_for_domain(c.domain), c.hosts);
  }
}

class BlockViewTest : public EngineTest {};

TEST_F(BlockViewTest, NothingRunningIsTheEmptyView) {
  // A default BlockView means that nothing is blocked; the tests for pauses, ended blocks and
  // unreadable files compare with it too.
  EXPECT_EQ(effective_block(core()), BlockView{});
  EXPECT_TRUE(current_blocks(core()).empty());
}

TEST_F(BlockViewTest, WhatTheRunningBlocksOfThisDeviceBlock) {
  auto web = profile("web", {me(), "phone"});
  web.per_device[me()] = per_device({"firefox.exe", "chrome.exe"},
                                    {"*.example.org", "www.example.org", "localhost"});
  // Another device's entry in a profile that does run here: none of its apps or domains may appear
  // in the view.
  web.per_device["phone"] = per_device({"phone.app"}, {"phone.example"});
  auto games = profile("games", {me()});
  games.per_device[me()] = per_device({"steam.exe", "firefox.exe"}, {});
  auto other = profile("other", {"phone"});
  // The opposite case: an entry for this device in a profile that does not list it. The device
  // list decides, so the entry must have no effect.
  other.per_device[me()] = per_device({"never.exe"}, {"never.example"});
  add_profiles({web, games, other});
  start_block("web", kT0 - 10);
  start_block("games", kT0 - 20);
  start_block("other", kT0 - 30);

  const BlockView v = effective_block(core());
  // Games started ten seconds before web and therefore comes first, although it was added later.
  EXPECT_EQ(v.profile_ids, (Strings{"games", "web"}));
  EXPECT_EQ(v.apps, (Set{"chrome.exe", "firefox.exe", "steam.exe"}));
  EXPECT_EQ(v.domains, (Set{"*.example.org", "localhost", "www.example.org"}));
  EXPECT_EQ(v.hosts, (Set{"example.org", "www.example.org"}));
  EXPECT_TRUE(v.active);
  EXPECT_FALSE(v.full_screen);
  EXPECT_EQ(ids(current_blocks(core())), (Strings{"games", "web"}));
}

TEST_F(BlockViewTest, WholeScreenWithoutEntryOrWithAnEmptyOne) {
  auto bare = profile("bare", {me()});
  // `bare` has no entry for this device, `empty` has one without apps and domains. Neither names
  // anything to block, and both must take the whole screen instead of blocking nothing.
  auto empty = profile("empty", {me()});
  empty.per_device[me()] = per_device({}, {});
  add_profiles({bare, empty});
  for (const char* id : {"bare", "empty"}) {
    SCOPED_TRACE(id);
    // Starts from an empty document and not from state(), so the block of the round before is gone
    // and one profile runs at a time.
    docs::StateDoc s;
    s.profiles[id] = docs::ProfileState{true, kT0 - 5, "phone", std::nullopt};
    put_state(s);
    const BlockView v = effective_block(core());
    EXPECT_EQ(v.profile_ids, (Strings{id}));
    EXPECT_TRUE(v.active);
    EXPECT_TRUE(v.full_screen);
    EXPECT_TRUE(v.apps.empty());
  }
}

TEST_F(BlockViewTest, RunningPauseLiftsTheBlockFromTheViewOnly) {
  auto p = profile("p", {me()});
  p.per_device[me()] = per_device({"steam.exe"}, {});
  add_profiles({p, profile("q", {"phone"})});
  start_block("p", kT0 - 100);
  docs::LocalDoc l = local();
  // `session` repeats the start of the running block. That ties the record to this block; with
  // another start it would count as none.
  l.emergency["p"] = docs::EmergencyRec{.session = kT0 - 100, .pauses_used = 1,
                                        .paused_until = kT0 + 300};
  put_local(l);

  EXPECT_EQ(effective_block(core()), BlockView{});
  auto blocks = current_blocks(core());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].paused_until, kT0 + 300);
  // One pause used out of the three a normal profile has.
  EXPECT_EQ(blocks[0].pauses_left, 2u);
  // The pause lifts what the block does, not the block itself, so a caller who wants to know
  // whether apps are blocked right now must ask effective_block.
  EXPECT_TRUE(is_blocking(core(), "p"));

  // When the late time reaches the pause's end the block counts again, even
  // before a transaction clears the pause.
  clock_->advance(300);
  // The clock stands exactly on paused_until, so that second no longer belongs to the pause.
  EXPECT_EQ(effective_block(core()).apps, (Set{"steam.exe"}));
  blocks = current_blocks(core());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].paused_until, std::nullopt);
}

TEST_F(BlockViewTest, ActiveBlockFields) {
  add_profiles({profile("relaxed", {me()}, 60, "relaxed"), profile("normal", {me()}),
                profile("spent", {me()}), profile("strict", {me()}, 120, "strict"),
                profile("odd", {me()}, std::nullopt, "Strict"),
                profile("stale", {me()})});
  for (const char* id : {"relaxed", "normal", "spent", "strict", "odd", "stale"}) {
    start_block(id, kT0 - 10, std::string("murv-") + id);
  }
  docs::LocalDoc l = local();
  l.emergency["normal"] = docs::EmergencyRec{.session = kT0 - 10, .pauses_used = 1};
  // More pauses used than the three there are: the number left must stop at 0, where an unsigned 3
  // - 7 would wrap to a huge value.
  l.emergency["spent"] = docs::EmergencyRec{.session = kT0 - 10, .pauses_used = 7};
  // The block started at kT0 - 10, so a session of kT0 - 99 belongs to an earlier one. Neither its
  // three used pauses nor its pause, still open until kT0 + 500, may carry over.
  l.emergency["stale"] = docs::EmergencyRec{.session = kT0 - 99, .pauses_used = 3,
                                            .paused_until = kT0 + 500};
  put_local(l);

  std::map<std::string, ActiveBlock> by_id;
  for (auto& b : current_blocks(core())) by_id[b.profile_id] = b;
  ASSERT_EQ(by_id.size(), 6u);
  // 60 minutes end 3600 seconds after the start. A relaxed profile reports no number of pauses at
  // all, which differs from the 0 of a strict one.
  EXPECT_EQ(by_id["relaxed"],
            (ActiveBlock{"relaxed", "murv-relaxed", kT0 - 10, kT0 - 10 + 3600, std::nullopt,
                         std::nullopt}));
  EXPECT_EQ(by_id["normal"].pauses_left, 2u);
  EXPECT_EQ(by_id["spent"].pauses_left, 0u);
  EXPECT_EQ(by_id["strict"].pauses_left, 0u);
  EXPECT_EQ(by_id["strict"].ends_at, kT0 - 10 + 7200);
  EXPECT_EQ(by_id["odd"].pauses_left, 3u);  // an unknown strictness counts as normal
  // A record of an earlier block of the profile counts as none.
  EXPECT_EQ(by_id["stale"].pauses_left, 3u);
  EXPECT_EQ(by_id["stale"].paused_until, std::nullopt);
}

TEST_F(BlockViewTest, BlockPastItsEndIsGoneBeforeAnyTransaction) {
  add_profiles({profile("p", {me()}, 30)});
  // 30 minutes are 1800 seconds, so the block ends exactly at kT0, the present second, which no
  // longer belongs to it.
  start_block("p", kT0 - 1800);
  EXPECT_EQ(effective_block(core()), BlockView{});
  EXPECT_TRUE(current_blocks(core()).empty());
  EXPECT_FALSE(is_blocking(core(), "p"));
  EXPECT_TRUE(state().profiles.at("p").active);  // nothing was written

  // One second earlier it still holds.
  clock_->set(kT0 - 1, kMono0);
  EXPECT_TRUE(effective_block(core()).active);
  EXPECT_TRUE(is_blocking(core(), "p"));
}

TEST_F(BlockViewTest, EndOfABlockNearTheEndOfTimeSaturates) {
  constexpr std::int64_t kLate = std::numeric_limits<std::int64_t>::max() - 5;
  clock_->set(kLate + 1, kMono0);
  // 10080 minutes are 604800 seconds, far more than the 5 left below the largest value. A wrapped
  // end would be negative and the block over at once; held at the maximum, it still lies 4 seconds
  // ahead of the clock.
  add_profiles({profile("p", {me()}, 10080)});
  start_block("p", kLate);
  auto blocks = current_blocks(core());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].ends_at, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(is_blocking(core(), "p"));
}

TEST_F(BlockViewTest, BlocksAreOrderedByStartThenProfileId) {
  // Added as b, a, c and started as c, b, a: neither order, nor that of the ids, is the expected
  // c, a, b, so the sort has to use the start first and the id to settle the tie.
  add_profiles({profile("b", {me()}), profile("a", {me()}), profile("c", {me()})});
  start_block("c", kT0 - 150);
  start_block("b", kT0 - 100);
  start_block("a", kT0 - 100);
  // The view keeps the blocks' order: the earliest start first, not the
  // smallest id.
  EXPECT_EQ(ids(current_blocks(core())), (Strings{"c", "a", "b"}));
  EXPECT_EQ(effective_block(core()).profile_ids, (Strings{"c", "a", "b"}));
}

TEST_F(BlockViewTest, IsBlockingIgnoresTheDevices) {
  auto deleted = profile("gone", {me()});
  deleted.deleted = true;
  add_profiles({profile("phone-only", {"phone"}), deleted, profile("off", {me()})});
  start_block("phone-only", kT0 - 5);
  start_block("gone", kT0 - 5);
  // is_blocking looks at the profile and its state, not at the device list, so it can be true
  // while current_blocks is empty. A deleted profile counts as not blocking even though its state
  // is still active.
  EXPECT_TRUE(is_blocking(core(), "phone-only"));
  EXPECT_FALSE(is_blocking(core(), "gone"));
  EXPECT_FALSE(is_blocking(core(), "off"));
  EXPECT_FALSE(is_blocking(core(), "unknown"));
  EXPECT_TRUE(current_blocks(core()).empty());
}

TEST_F(BlockViewTest, UnreadableStateGivesNothingAndSaysSo) {
  add_profiles({profile("p", {me()})});
  start_block("p", kT0 - 5);
  // Well-formed JSON that lacks `changed_at`. It must count as unreadable and not be filled up
  // with a default time.
  put_file(store::kStateFile, "{\"profiles\": {\"p\": {\"active\": true}}}");
  // Set up after the preparations, so the count below covers just the four calls that follow.
  ScopedDiagnosticCapture capture;
  EXPECT_EQ(effective_block(core()), BlockView{});
  EXPECT_TRUE(current_blocks(core()).empty());
  EXPECT_FALSE(is_blocking(core(), "p"));
  EXPECT_EQ(emergency_status(core(), "p"), std::nullopt);
  const auto lines = capture.lines();
  // One line per call: a failed read is not remembered, and emergency_status reports it in the
  // same way as the view functions.
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("zelm-core: state unreadable: storage error: corrupt file "))
        << line;
    EXPECT_NE(line.find("state.json"), std::string::npos) << line;
    EXPECT_NE(line.find("missing field `changed_at`"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zelm::engine::test
