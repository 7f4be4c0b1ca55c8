// The pure pieces of the engine: the host-name test, the profile lookups,
// saturating arithmetic and the error texts.
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/error.h"
#include "core/engine/host_name.h"
#include "core/engine/lookups.h"
#include "core/engine/saturate.h"
#include "core/engine/tests/engine_fixture.h"
#include "core/engine/transport.h"

namespace zelm::engine::test {
namespace {

constexpr auto kMaxI = std::numeric_limits<std::int64_t>::max();
constexpr auto kMinI = std::numeric_limits<std::int64_t>::min();

TEST(IsValidDomain, Table) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 253 bytes: four labels of 63 and one '.'-joined of 1 ... built exactly.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // Its last label has 62 characters and is valid by itself, so only the total length can make the
  // name fail.
  const std::string name254 = name253 + "b";
  // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253.
  ASSERT_EQ(name253.size(), 253u);
  struct Case {
    std::string text;
    bool valid;
  };
  // At least two labels are needed, and capitals are refused, not folded. Names outside ASCII pass
  // only in their xn-- form. Four numbers pass because the form of the labels is judged, not
  // whether the text is an address. The explicit length 12 keeps the zero byte inside the string,
  // which would otherwise end after "exa".
  const Case cases[] = {
      {"example.org", true},
      {"localhost", false},
      {"Example.org", false},
      {"a..b", false},
      {".example.org", false},
      {"example.org.", false},
      {"-a.example", false},
      {"a-.example", false},
      {"a-b.example", true},
      {label63 + ".example", true},
      {label64 + ".example", false},
      {name253, true},
      {name254, false},
      {"xn--bcher-kva.example", true},
      {"1.2.3.4", true},
      {"bücher.example", false},
      {"under_score.example", false},
      {"*.example.org", false},
      {"example.org:80", false},
      {"exa mple.org", false},
      {"example.org\n", false},
      {std::string("exa\0mple.org", 12), false},
      {"", false},
      {".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_domain(c.text), c.valid);
  }
}

TEST(Lookups, FindProfileSkipsDeletedRecords) {
  // The deleted record comes first, so a lookup that took the first matching id would return
  // "dead".
  auto dead = profile("p", {"d"});
  dead.deleted = true;
  dead.name = "dead";
  auto live = profile("p", {"d"});
  live.name = "live";
  std::vector<docs::ProfileRec> profiles{dead, profile("q", {"d"}), live};
  ASSERT_NE(find_profile(profiles, "p"), nullptr);
  EXPECT_EQ(find_profile(profiles, "p")->name, "live");
  // Ids are compared with regard to case.
  EXPECT_EQ(find_profile(profiles, "P"), nullptr);

  // Removes the live and the deleted record alike, unlike find_profile(), which sees only the live
  // one.
  remove_profiles_with_id(profiles, "p");
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].id, "q");
}

TEST(Lookups, WithinMaxDuration) {
  docs::DocSet docs;
  // Gets a running state below, so only its deleted mark can make the answer false.
  auto deleted = profile("deleted", {"d"}, 60);
  deleted.deleted = true;
  docs.config.profiles = {profile("timed", {"d"}, 60), profile("open", {"d"}), deleted,
                          profile("nostate", {"d"}), profile("off", {"d"})};
  constexpr std::int64_t t = 5000;
  for (const char* id : {"timed", "open", "deleted"}) {
    docs.state.profiles[id] = docs::ProfileState{true, t, "x", std::nullopt};
  }
  docs.state.profiles["off"] = docs::ProfileState{false, t, "x", std::nullopt};
  // The limit of 60 minutes is 3600 seconds, and the end is exclusive: 3599 seconds in still
  // counts, 3600 does not.
  EXPECT_TRUE(within_max_duration(docs, "timed", t + 3599));
  EXPECT_FALSE(within_max_duration(docs, "timed", t + 3600));
  // Without a limit the block holds at the largest possible time too.
  EXPECT_TRUE(within_max_duration(docs, "open", kMaxI));
  EXPECT_FALSE(within_max_duration(docs, "deleted", t));
  // A profile without a state entry is not running; "off" below has an entry, but an inactive one.
  EXPECT_FALSE(within_max_duration(docs, "nostate", t));
  EXPECT_FALSE(within_max_duration(docs, "off", t));

  // Gives a result only once the end has been reached.
  EXPECT_EQ(max_duration_end(docs.config, t + 3599, "timed", t), std::nullopt);
  // Returns the moment the limit ran out, not the time of asking: with t = 5000 the question comes
  // at 9000 and the answer is 8600.
  EXPECT_EQ(max_duration_end(docs.config, t + 4000, "timed", t),
            (std::pair<std::string, std::int64_t>{"timed", t + 3600}));
  EXPECT_EQ(max_duration_end(docs.config, kMaxI, "open", t), std::nullopt);
  // The end saturates instead of wrapping into the past.
  EXPECT_EQ(max_duration_end(docs.config, kMaxI - 1, "timed", kMaxI - 10), std::nullopt);
}

TEST(Lookups, SmallHelpers) {
  // The platform names are matched exactly, so "Windows" and the empty text do not listen.
  EXPECT_TRUE(platform_listens("windows"));
  EXPECT_TRUE(platform_listens("macos"));
  EXPECT_TRUE(platform_listens("linux"));
  EXPECT_TRUE(platform_listens("ipados"));
  EXPECT_FALSE(platform_listens("ios"));
  EXPECT_FALSE(platform_listens("android"));
  EXPECT_FALSE(platform_listens("Windows"));
  EXPECT_FALSE(platform_listens(""));

  std::vector<std::string> list{"b", "a", "b", "c", "a"};
  // Later repeats are dropped and the order of first appearance is kept, without sorting.
  dedup_keep_first(list);
  EXPECT_EQ(list, (std::vector<std::string>{"b", "a", "c"}));

  const auto p = profile("p", {"one", "two"});
  EXPECT_TRUE(profile_targets_device(p, "two"));
  EXPECT_FALSE(profile_targets_device(p, "TWO"));
}

TEST_F(EngineTest, ActiveProfileEntryNeedsThisDeviceAndTimeLeft) {
  // Passed to the lookup directly and never stored; the engine only supplies the id of this
  // device.
  docs::ConfigDoc c;
  c.profiles = {profile("mine", {me()}, 10), profile("theirs", {"phone"})};
  // Ten minutes are 600 seconds, so second 599 is the last one inside. The pair holds the profile
  // id and the start of the block, not its end.
  EXPECT_EQ(active_profile_entry(c, core(), kT0 + 599, "mine", kT0),
            (std::pair<std::string, std::int64_t>{"mine", kT0}));
  EXPECT_EQ(active_profile_entry(c, core(), kT0 + 600, "mine", kT0), std::nullopt);
  EXPECT_EQ(active_profile_entry(c, core(), kT0, "theirs", kT0), std::nullopt);
  EXPECT_EQ(active_profile_entry(c, core(), kT0, "unknown", kT0), std::nullopt);
}

TEST(Saturate, Table) {
  EXPECT_EQ(sat_add(1, 2), 3);
  EXPECT_EQ(sat_add(kMaxI, 1), kMaxI);
  EXPECT_EQ(sat_add(kMinI, -1), kMinI);
  EXPECT_EQ(sat_sub(kMinI, 1), kMinI);
  EXPECT_EQ(sat_sub(kMaxI, -1), kMaxI);
  // The true result is 2^63, one more than the type can hold. Negating kMinI first and then adding
  // would itself overflow.
  EXPECT_EQ(sat_sub(0, kMinI), kMaxI);
  EXPECT_EQ(sat_inc(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  // sat_inc() takes signed and unsigned values, and each stops at the maximum of its own type.
  EXPECT_EQ(sat_inc(std::uint64_t{41}), 42u);
  EXPECT_EQ(sat_inc(kMaxI), kMaxI);
  // Minutes are turned into seconds: 100 + 30 * 60 = 1900.
  EXPECT_EQ(end_after_minutes(100, 30), 1900);
  // Only 10 seconds remain below the maximum, so adding 60 stops there and does not wrap to a
  // negative end.
  EXPECT_EQ(end_after_minutes(kMaxI - 10, 1), kMaxI);
  EXPECT_EQ(end_after_minutes(kMinI, 1), kMinI + 60);
}

TEST(Texts, CoreAndTransportErrors) {
  // The texts are compared whole. Errors made with a detail put it behind a fixed prefix, and
  // not_ready() prints its time as a plain number, negative ones included.
  const std::pair<CoreError, std::string_view> core_cases[] = {
      {CoreError::no_account(), "no account"},
      {CoreError::not_found(), "not found"},
      {CoreError::invalid("name must not be empty"), "invalid input: name must not be empty"},
      {CoreError::not_ready(1700000123), "emergency unlock not ready before 1700000123"},
      {CoreError::not_ready(-5), "emergency unlock not ready before -5"},
      {CoreError::locked(), "profile is active and locked"},
      {CoreError::pause_not_allowed(), "emergency pause not allowed"},
      {CoreError::ticket_expired(), "emergency ticket expired"},
      {CoreError::clock_tampered(), "clock manipulation detected, emergency request voided"},
      {CoreError::storage("io error at x: y"), "storage error: io error at x: y"},
      {CoreError::crypto("authentication failed"), "crypto error: authentication failed"},
      {CoreError::not_genuine(), "not a genuine zelm murv"},
  };
  for (const auto& [error, text] : core_cases) EXPECT_EQ(error.text(), text);

  EXPECT_EQ(TransportError::unreachable().text(), "peer unreachable");
  EXPECT_EQ(TransportError::failure("socket closed").text(), "transport failure: socket closed");
  // The current blob is part of the message, in the form debug_text() gives: the kind is
  // capitalised although the enumerator is not, and the data stands in quotes.
  EXPECT_EQ(TransportError::conflict(SealedBlob{BlobKind::state, 7, "abc"}).text(),
            "version conflict, current is SealedBlob { kind: State, version: 7, data: \"abc\" }");
  EXPECT_EQ(debug_text(SealedBlob{BlobKind::config, 0, ""}),
            "SealedBlob { kind: Config, version: 0, data: \"\" }");

  NoopTransport noop;
  EXPECT_EQ(noop.name(), "noop");
  // Reports success even for a default-built blob.
  EXPECT_TRUE(noop.publish(SealedBlob{}).ok());
}

}  // namespace
}  // namespace zelm::engine::test
