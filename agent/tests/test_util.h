// Small helpers of the agent's tests: an environment variable set for the
// length of a scope, and whole-file reads and writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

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

}  // namespace zelm::agent::test
