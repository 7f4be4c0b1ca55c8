// The engine's clock and secret store as tests and fuzzers put them in:
// a clock they set and a secret store in memory. Nothing here needs a test
// framework.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/clock.h"
#include "core/engine/secret_store.h"

namespace zelm::engine::test {

class FakeClock final : public Clock {
 public:
  FakeClock(std::int64_t wall, std::optional<std::uint64_t> mono) : wall_(wall), mono_(mono) {}

  std::int64_t now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  std::int32_t utc_offset(std::int64_t) const override { return 0; }
  std::optional<std::uint64_t> monotonic() const override {
    std::lock_guard lock(mutex_);
    return mono_;
  }

  void set(std::int64_t wall, std::optional<std::uint64_t> mono) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
    mono_ = mono;
  }
  // Both clocks move on by `seconds`, as real time passing does.
  void advance(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    if (mono_) *mono_ += static_cast<std::uint64_t>(seconds);
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t wall_;
  std::optional<std::uint64_t> mono_;
};

class MemorySecretStore final : public SecretStore {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view name) override {
    auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void put(std::string_view name, std::span<const std::uint8_t> value) override {
    values_[std::string(name)].assign(value.begin(), value.end());
  }

 private:
  std::map<std::string, std::vector<std::uint8_t>> values_;
};

}  // namespace zelm::engine::test
