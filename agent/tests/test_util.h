// Small helpers of the agent's tests: an environment variable set for the
// length of a scope, whole-file reads and writes, and a process table.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "agent/apps.h"
#include "platform/env.h"
#include "platform/file.h"

namespace zelm::agent {
using os::Path;
}  // namespace zelm::agent

namespace zelm::agent::test {

// Sets (or, with std::nullopt, removes) a variable and restores the old
// state at the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(os::env_text(name_)), had_(os::env_exists(name_)) {
    if (value) {
      EXPECT_TRUE(os::set_env(name_, *value).ok());
    } else {
      EXPECT_TRUE(os::unset_env(name_).ok());
    }
  }
  ~ScopedEnv() {
    if (had_ && old_) {
      (void)os::set_env(name_, *old_);
    } else {
      (void)os::unset_env(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
  bool had_;
};

inline std::optional<std::string> slurp(const os::Path& p) {
  auto r = os::read_file(p);
  if (!r) return std::nullopt;
  return *r;
}

inline void spit(const os::Path& p, std::string_view bytes) {
  ASSERT_TRUE(os::write_file(p, bytes, false).ok());
}

// A process table that records what the kill pass ends.
class FakeProcessTable final : public ProcessTable {
 public:
  std::vector<ProcessEntry> entries;
  std::set<std::uint32_t> refuse;  // pids that cannot be ended
  std::vector<std::uint32_t> ended;
  std::uint32_t self = 50;
  int lists = 0;

  std::vector<ProcessEntry> list() override {
    ++lists;
    return entries;
  }
  bool terminate(std::uint32_t pid) override {
    if (refuse.count(pid)) return false;
    ended.push_back(pid);
    return true;
  }
  std::uint32_t self_pid() override { return self; }
};

}  // namespace zelm::agent::test
