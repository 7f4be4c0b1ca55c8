// Shared pieces of the engine tests: a clock the test sets and a secret
// store in memory (fakes.h), a store folder with an open engine on it, and
// short builders for the records the tests put into the documents.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/core.h"
#include "core/engine/tests/fakes.h"
#include "tests/support/child.h"

namespace zelm::engine::test {

using zelm::test::TempDir;

// Wall time in seconds at which the fixture's clock starts. Tests write record times as offsets
// from it, so kT0 - 60 is one minute before the first reading.
inline constexpr std::int64_t kT0 = 1'700'000'000;
inline constexpr std::uint64_t kMono0 = 10'000;

// Each call hands over a new, empty secret store, so secrets do not survive a second open on the
// same folder, while the documents in dir do. The clock is shared: a caller that keeps its pointer
// can go on moving the time the engine sees.
inline Result<std::shared_ptr<Core>, CoreError> open_test_core(const store::Path& dir,
                                                               std::string_view name,
                                                               std::shared_ptr<Clock> clock) {
  return open_core_with(os::path_text(dir), name, docs::Platform::windows,
                        std::make_unique<MemorySecretStore>(), CoreParts{std::move(clock), nullptr});
}

// A store folder with an engine opened on it under a FakeClock.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen(std::string_view name = "Büro-PC") {
    // The fixture lets go of the old engine before the next one opens the same folder. If the open
    // fails, the ASSERT leaves only this function and core_ stays null, so core() must not be used
    // afterwards.
    core_.reset();
    auto c = open_test_core(dir_.path(), name, clock_);
    ASSERT_TRUE(c.ok()) << c.error().text();
    core_ = std::move(*c);
  }

  Core& core() { return *core_; }
  const std::string& me() { return core_->device_id(); }
  const store::Path& store_dir() { return core_->storage_dir(); }

  // Reads config.json anew on each call and returns a copy; edits reach the disk only through
  // put_config(). A missing file counts as an empty document, while a load error also fails the
  // test.
  docs::ConfigDoc config() {
    auto d = docs::load_config_doc(store_dir());
    EXPECT_TRUE(d.ok());
    return d.ok() && d->has_value() ? **d : docs::ConfigDoc{};
  }
  docs::StateDoc state() {
    auto bytes = store::read_store_file(store_dir(), store::kStateFile);
    EXPECT_TRUE(bytes.ok());
    // A state file that does not exist yet is an empty state, not a failure.
    if (!bytes.ok() || !bytes->has_value()) return {};
    auto d = docs::parse_state_doc(**bytes);
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : docs::StateDoc{};
  }
  docs::LocalDoc local() {
    auto d = docs::load_local_doc(store_dir());
    // Unlike config() and state(), a missing file fails the test here.
    EXPECT_TRUE(d.ok() && d->has_value());
    return d.ok() && d->has_value() ? **d : docs::LocalDoc{};
  }
  std::vector<docs::Event> events() {
    auto d = docs::load_events_doc(store_dir());
    EXPECT_TRUE(d.ok());
    return d.ok() && d->has_value() ? (*d)->events : std::vector<docs::Event>{};
  }
  // How many events of this type events.json holds.
  std::size_t count(docs::EventType type) {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : events()) n += e.type == type;
    return n;
  }
  // nullopt stands for a missing file; a read error returns it too, but fails the test as well.
  std::optional<std::string> file(std::string_view name) {
    auto bytes = store::read_store_file(store_dir(), name);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : std::nullopt;
  }

  // The put helpers overwrite the file directly, without an engine transaction. A failed ASSERT
  // returns from the helper only, and the calling test runs on.
  void put_config(const docs::ConfigDoc& d) { ASSERT_TRUE(docs::save_config_doc(store_dir(), d)); }
  void put_state(const docs::StateDoc& d) { ASSERT_TRUE(docs::save_state_doc(store_dir(), d)); }
  void put_local(const docs::LocalDoc& d) { ASSERT_TRUE(docs::save_local_doc(store_dir(), d)); }
  void put_file(std::string_view name, std::string_view bytes) {
    ASSERT_TRUE(store::store_atomic(store_dir(), name, bytes));
  }

  // Appends profiles to config.json.
  void add_profiles(std::vector<docs::ProfileRec> profiles) {
    docs::ConfigDoc c = config();
    // Ids are not checked against those already in the file, so a duplicate id is stored as a
    // second record.
    for (auto& p : profiles) c.profiles.push_back(std::move(p));
    put_config(c);
  }
  // Puts one running block into state.json.
  void start_block(const std::string& profile_id, std::int64_t at,
                   std::optional<std::string> murv = std::nullopt) {
    docs::StateDoc s = state();
    // Replaces an earlier entry of the same profile and keeps those of others, so several calls
    // build up several running blocks.
    s.profiles[profile_id] = docs::ProfileState{true, at, "phone", std::move(murv)};
    put_state(s);
  }
  // Sets the clock mark of local.json, as a previous transaction leaves it.
  void set_mark(docs::ClockMark mark) {
    // Starts from the stored document so that the other fields, such as the device id, are kept.
    docs::LocalDoc l = local();
    l.clock = mark;
    put_local(l);
  }

  // A transaction whose operation changes nothing; gives the rules' ids.
  std::vector<std::string> touch() {
    auto ids = run_transaction(core(), [](docs::DocSet&) {});
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(ids.ok()) << ids.error().text();
    return ids.ok() ? *ids : std::vector<std::string>{};
  }

  TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kT0, kMono0);
  // Declared last and therefore destroyed first, while the folder and the clock still exist.
  std::shared_ptr<Core> core_;
};

// A profile on the given devices.
inline docs::ProfileRec profile(std::string id, std::vector<std::string> device_ids,
                                std::optional<std::uint32_t> max_duration_min = std::nullopt,
                                std::string strictness = "normal") {
  // updated_at and deleted keep their defaults; a test that depends on them sets them itself.
  docs::ProfileRec p;
  p.id = std::move(id);
  p.name = "Fokus";
  p.icon = "lock";
  p.color = "#4F46E5";
  p.device_ids = std::move(device_ids);
  p.max_duration_min = max_duration_min;
  p.strictness = std::move(strictness);
  return p;
}

inline docs::PerDevice per_device(std::vector<std::string> apps,
                                  std::vector<std::string> domains) {
  docs::PerDevice pd;
  pd.apps = std::move(apps);
  pd.domains = std::move(domains);
  return pd;
}

}  // namespace zelm::engine::test
