// Loading the document set: defaults, the trusted-time estimate with the
// clock injected, and storage errors as the engine's error.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/engine/doc_load.h"
#include "platform/file.h"
#include "tests/support/child.h"

namespace zelm::engine {
namespace {
using namespace zelm::docs;  // NOLINT: the documents are what is loaded
}  // namespace

namespace {

// Stands in for the real clock with fixed readings. Each reading also appends its name to calls_,
// so a test can check both that the clock was read and in which order.
class FakeClock final : public Clock {
 public:
  FakeClock(std::int64_t wall, std::optional<std::uint64_t> mono) : wall_(wall), mono_(mono) {}
  std::int64_t now() const override {
    calls_ += "now ";
    return wall_;
  }
  // Unlike the two readings, this one leaves no trace in calls().
  std::int32_t utc_offset(std::int64_t) const override { return 0; }
  std::optional<std::uint64_t> monotonic() const override {
    calls_ += "mono ";
    return mono_;
  }
  const std::string& calls() const { return calls_; }

 private:
  std::int64_t wall_;
  std::optional<std::uint64_t> mono_;
  // Mutable because now() and monotonic() are const yet have to record that they were called.
  mutable std::string calls_;
};

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One row of the table: the stored mark and the clock readings go in, the estimate and its bounds
// come out. In each row now_min is the smaller and now_max the larger of wall_now and estimate.
struct TrustCase {
  const char* name;
  // None stands for a local document that holds no clock mark yet.
  std::optional<ClockMark> mark;
  bool active_profile;
  bool emergency_entry;
  std::int64_t wall_now;
  std::optional<std::uint64_t> mono_now;
  std::int64_t estimate, now_min, now_max;
};

class Trusted : public ::testing::TestWithParam<TrustCase> {};

// Writes both documents to a real folder and loads them back, so the estimate is checked on the
// path through storage.
TEST_P(Trusted, Estimate) {
  const TrustCase& c = GetParam();
  test::TempDir dir;
  LocalDoc local;
  local.device_id = "dev";
  local.clock = c.mark;
  // A default record without any ticket is enough here; its mere presence makes the stored mark
  // count.
  if (c.emergency_entry) local.emergency["p"] = EmergencyRec{};
  StateDoc state;
  state.profiles["p"] = ProfileState{c.active_profile, 10, "dev", std::nullopt};
  ASSERT_TRUE(save_local_doc(dir.path(), local));
  ASSERT_TRUE(save_state_doc(dir.path(), state));

  const FakeClock clock(c.wall_now, c.mono_now);
  auto set = load_doc_set(dir.path(), "dev", clock);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->now_mark.wall, c.wall_now);
  // Only the presence of the monotonic reading is compared here;
  // MissingFolderGivesDefaultsWithTheDeviceId checks a value.
  EXPECT_EQ(set->now_mark.mono.has_value(), c.mono_now.has_value());
  EXPECT_EQ(set->now_mark.trusted, c.estimate);
  EXPECT_EQ(set->now_min, c.now_min);
  EXPECT_EQ(set->now_max, c.now_max);
  EXPECT_TRUE(set->pending_events.empty());
  // The exact text means one wall reading followed by one monotonic reading. A second reading, or
  // the reverse order, fails the test.
  EXPECT_EQ(clock.calls(), "now mono ");
}

// Wall 1000, monotonic 50, trusted 1200. The trusted time is ahead of the wall time, so a result
// shows which of the two it was built from.
const ClockMark kMark{1000, 50, 1200};

// With the same boot the monotonic difference is added to the trusted time: 1200 + (80 - 50) =
// 1230, although the wall says 900. A monotonic reading of 40 lies below the mark's 50, so no
// elapsed time can be taken and the later of 900 and 1200 is used. A mark without trusted time
// starts from its wall time: 1000 + 30 = 1030. With no active profile and no emergency record the
// mark is ignored and the wall's 900 stands. The last row would run past kMax and has to stop
// there.
INSTANTIATE_TEST_SUITE_P(
    Table, Trusted,
    ::testing::Values(
        TrustCase{"same_boot_moves_on", kMark, true, false, 900, 80, 1230, 900, 1230},
        TrustCase{"new_boot_takes_later", kMark, true, false, 900, 40, 1200, 900, 1200},
        TrustCase{"nothing_protected_is_wall", kMark, false, false, 900, 80, 900, 900, 900},
        TrustCase{"emergency_entry_protects", kMark, false, true, 900, 80, 1230, 900, 1230},
        TrustCase{"same_second", kMark, true, false, 900, 50, 1200, 900, 1200},
        TrustCase{"no_trusted_uses_wall_of_mark", ClockMark{1000, 50, std::nullopt}, true, false, 900, 80,
                  1030, 900, 1030},
        TrustCase{"mark_without_mono", ClockMark{1000, std::nullopt, 1200}, true, false, 1500, 80, 1500,
                  1500, 1500},
        TrustCase{"clock_without_mono", kMark, true, false, 900, std::nullopt, 1200, 900, 1200},
        TrustCase{"mark_of_wall_only", ClockMark{1000, std::nullopt, std::nullopt}, true, false, 900, 80,
                  1000, 900, 1000},
        TrustCase{"no_mark_is_wall", std::nullopt, true, false, 900, 80, 900, 900, 900},
        TrustCase{"hostile_mark_saturates", ClockMark{0, -kMax, kMax - 10}, true, false, 900, 80, kMax, 900,
                  kMax}),
    [](const ::testing::TestParamInfo<TrustCase>& p) { return std::string(p.param.name); });

// A missing folder is not an error. The device id comes from the argument, and with no stored mark
// the trusted time is simply the wall time, 500.
TEST(LoadDocs, MissingFolderGivesDefaultsWithTheDeviceId) {
  test::TempDir dir;
  const FakeClock clock(500, 7);
  auto set = load_doc_set(dir / "gone", "dev-x", clock);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->local.device_id, "dev-x");
  EXPECT_EQ(set->local.schema, 1u);
  EXPECT_EQ(set->state, StateDoc{});
  EXPECT_EQ(set->config, ConfigDoc{});
  EXPECT_EQ(set->now_mark, (ClockMark{500, 7, 500}));
  // Loading must not create the file. value_or turns a read error into the same empty result as a
  // missing file.
  EXPECT_FALSE(os::read_file(dir / "gone" / "local.json").value_or(std::nullopt));
}

// The second pass shows that a failed load neither repairs nor removes the file; only saving a new
// document ends the error.
TEST(LoadDocs, CorruptFileFailsEveryLoadUntilReplaced) {
  test::TempDir dir;
  const FakeClock clock(500, 7);
  // Column 47 is the brace that closes the object of p, the point at which changed_by is known to
  // be absent.
  ASSERT_TRUE(store::store_atomic(dir.path(), "state.json", R"({"profiles":{"p":{"active":true,"changed_at":1}}})"));
  const std::string expected = "storage error: corrupt file " + os::path_text(dir / "state.json") +
                               ": missing field `changed_by` at line 1 column 47";
  for (int i = 0; i < 2; ++i) {
    auto set = load_doc_set(dir.path(), "dev", clock);
    ASSERT_FALSE(set);
    // The prefix "storage error: " is 15 characters long and is added by text(), so the error
    // itself is built from the remainder.
    EXPECT_EQ(set.error(), engine::CoreError::storage(expected.substr(15)));
    EXPECT_EQ(set.error().text(), expected);
  }
  ASSERT_TRUE(save_state_doc(dir.path(), StateDoc{}));
  EXPECT_TRUE(load_doc_set(dir.path(), "dev", clock));
}

// Two files are broken at once and only one is reported: state.json comes before config.json, and
// local.json before both.
TEST(LoadDocs, FirstFailureInFixedOrderWins) {
  test::TempDir dir;
  const FakeClock clock(500, 7);
  ASSERT_TRUE(store::store_atomic(dir.path(), "config.json", "[1,"));
  // A byte order mark is not skipped, so even an otherwise valid empty object fails at column 1.
  ASSERT_TRUE(store::store_atomic(dir.path(), "state.json", "\xEF\xBB\xBF{}"));
  auto set = load_doc_set(dir.path(), "dev", clock);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "storage error: corrupt file " + os::path_text(dir / "state.json") +
                                    ": expected value at line 1 column 1");
  EXPECT_EQ(clock.calls(), "");  // the clock is read after state.json

  // An empty file counts as corrupt, not as missing, and so gives no defaults.
  ASSERT_TRUE(store::store_atomic(dir.path(), "local.json", ""));
  set = load_doc_set(dir.path(), "dev", clock);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "storage error: corrupt file " + os::path_text(dir / "local.json") +
                                    ": EOF while parsing a value at line 1 column 0");
}

TEST(LoadDocs, UnreadableFileIsAnIoError) {
  test::TempDir dir;
  // A folder in place of the file exists but cannot be read as one, which separates an io error
  // from a missing file.
  ASSERT_TRUE(os::create_dirs(dir / "config.json"));
  const FakeClock clock(500, 7);
  auto set = load_doc_set(dir.path(), "dev", clock);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, engine::CoreError::Kind::Storage);
  // rfind with position 0 tests for a prefix. The text after it comes from the system and is left
  // out of the comparison.
  EXPECT_EQ(set.error().text().rfind("storage error: io error at " + os::path_text(dir / "config.json") + ": ", 0),
            0u)
      << set.error().text();
}

// The three outcomes share one folder in sequence: no file, a saved list, then a corrupt file
// written over that list.
TEST(LoadEvents, EmptyWhenMissingListWhenPresentErrorWhenCorrupt) {
  test::TempDir dir;
  auto none = load_events_or_empty(dir.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  EventsDoc doc;
  doc.events.push_back(Event{"e", EventType::auto_end, "p", "d", 3, std::nullopt, std::nullopt});
  ASSERT_TRUE(save_events_doc(dir.path(), doc));
  auto some = load_events_or_empty(dir.path());
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, doc.events);

  // The event closes at column 21 with only its id, and type is the first missing field to be
  // reported.
  ASSERT_TRUE(store::store_atomic(dir.path(), "events.json", R"({"events":[{"id":"e"}]})"));
  auto bad = load_events_or_empty(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "storage error: corrupt file " + os::path_text(dir / "events.json") +
                                    ": missing field `type` at line 1 column 21");
}

// Pins the exact wording, so a changed text shows up here. The time in not_ready is printed as a
// plain number of seconds.
TEST(CoreErrorTexts, AsTheEngineShowsThem) {
  using engine::CoreError;
  EXPECT_EQ(CoreError::no_account().text(), "no account");
  EXPECT_EQ(CoreError::not_found().text(), "not found");
  EXPECT_EQ(CoreError::invalid("storage_dir must not be empty").text(),
            "invalid input: storage_dir must not be empty");
  EXPECT_EQ(CoreError::not_ready(1700000000).text(), "emergency unlock not ready before 1700000000");
  EXPECT_EQ(CoreError::locked().text(), "profile is active and locked");
  EXPECT_EQ(CoreError::pause_not_allowed().text(), "emergency pause not allowed");
  EXPECT_EQ(CoreError::ticket_expired().text(), "emergency ticket expired");
  EXPECT_EQ(CoreError::clock_tampered().text(), "clock manipulation detected, emergency request voided");
  EXPECT_EQ(CoreError::crypto("bad key").text(), "crypto error: bad key");
  EXPECT_EQ(CoreError::not_genuine().text(), "not a genuine zelm murv");
}

}  // namespace
}  // namespace zelm::engine
