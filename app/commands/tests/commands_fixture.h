// A started agent on a temporary data folder, its engine under a clock the
// test sets, and short ways to put profiles, devices and blocks into its
// documents and to read them back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "agent/data_dir.h"
#include "core/docs/config_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/profiles.h"
#include "core/engine/tests/engine_fixture.h"
#include "core/store/store.h"

namespace zelm::app::commands::test {

using engine::test::FakeClock;
using engine::test::kT0;
using Strings = std::vector<std::string>;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::AgentDeps deps;
    deps.now = [this] { return clock_->now(); };
    deps.monotonic_ms = [this] { return mono_ms_; };
    deps.open_core = [this](const os::Path& data) {
      return engine::open_core_with(os::path_text(agent::core_dir(data)), "Büro-PC",
                                    docs::Platform::windows,
                                    std::make_unique<engine::test::MemorySecretStore>(),
                                    engine::CoreParts{clock_, nullptr, [this] {
                                      // Once, and only in the command's own transaction
                                      // (not in a sync thread's): the writer's own
                                      // changes are transactions too.
                                      if (std::this_thread::get_id() != test_thread_) return;
                                      if (auto w = std::exchange(another_writer_, nullptr)) w();
                                    }});
    };
    auto started = agent::agent_start(dir_ / "data", false, deps);
    ASSERT_TRUE(started.ok()) << started.error();
    agent_ = *started;
  }

  agent::Agent& agent() { return *agent_; }
  engine::Core& core() { return *agent_->core; }
  const std::string& me() { return agent_->core->device_id(); }
  const store::Path& store_dir() { return agent_->core->storage_dir(); }

  docs::ConfigDoc config() {
    auto d = docs::load_config_doc(store_dir());
    EXPECT_TRUE(d.ok() && d->has_value());
    return d.ok() && d->has_value() ? **d : docs::ConfigDoc{};
  }
  void put_config(const docs::ConfigDoc& c) { ASSERT_TRUE(docs::save_config_doc(store_dir(), c)); }
  std::optional<std::string> config_bytes() {
    auto b = store::read_store_file(store_dir(), store::kConfigFile);
    return b.ok() ? *b : std::nullopt;
  }

  // Another device of the account.
  void add_device(std::string id, std::string name = "Handy", std::string platform = "ios") {
    docs::ConfigDoc c = config();
    c.devices.push_back(docs::DeviceRec{std::move(id), std::move(name), std::move(platform),
                                        std::nullopt, kT0, false});
    put_config(c);
  }
  // A profile on the devices, with this device's lists.
  void add_profile(std::string id, Strings devices, Strings apps = {}, Strings domains = {},
                   std::string name = "Fokus", std::string strictness = "normal") {
    docs::ConfigDoc c = config();
    docs::ProfileRec p = engine::test::profile(id, std::move(devices), 60, std::move(strictness));
    p.name = std::move(name);
    if (!apps.empty() || !domains.empty()) {
      p.per_device[me()] = engine::test::per_device(std::move(apps), std::move(domains));
    }
    c.profiles.push_back(std::move(p));
    put_config(c);
  }
  void start_block(const std::string& id) {
    docs::StateDoc s;
    auto bytes = store::read_store_file(store_dir(), store::kStateFile);
    if (bytes.ok() && bytes->has_value()) {
      auto parsed = docs::parse_state_doc(**bytes);
      if (parsed.ok()) s = *parsed;
    }
    s.profiles[id] = docs::ProfileState{true, clock_->now(), "phone", std::nullopt};
    ASSERT_TRUE(docs::save_state_doc(store_dir(), s));
  }

  engine::ProfileView view(std::string_view id) {
    auto found = agent::lookup_profile(core(), id);
    EXPECT_TRUE(found.ok()) << id;
    return found.ok() ? *found : engine::ProfileView{};
  }
  std::optional<std::string> notice() {
    std::lock_guard lock(agent_->status_mutex);
    if (!agent_->status.notice) return std::nullopt;
    return agent_->status.notice->text;
  }
  void clear_notice() {
    std::lock_guard lock(agent_->status_mutex);
    agent_->status.notice.reset();
  }

  // Runs once, at the start of the next transaction: another writer (the
  // other process, a LAN merge, a second window) changes the documents
  // after the command has looked at them and before it stores.
  std::function<void()> another_writer_;
  const std::thread::id test_thread_ = std::this_thread::get_id();

  zelm::test::TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kT0 + 3600, engine::test::kMono0);
  std::uint64_t mono_ms_ = 5'000'000;
  std::shared_ptr<agent::Agent> agent_;
};

}  // namespace zelm::app::commands::test
