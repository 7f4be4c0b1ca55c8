// The per-handle caches of the account keys and the device signing seed.
//
// Each value sits behind its own mutex, held only to copy it in or out;
// nothing else is ever done under these mutexes (no store lock, no secret
// store call). A cache that holds a value is not refreshed from the secret
// store: the account key changes only through pairing and leaving, which set
// or clear the cache themselves, and the device seed never changes.
#pragma once

#include <mutex>
#include <optional>

#include "core/crypto/account.h"
#include "core/crypto/bytes.h"

namespace zelm::engine {

class AccountCache {
 public:
  std::optional<crypto::AccountKeys> keys() const {
    std::lock_guard lock(keys_mutex_);
    return keys_;
  }
  void set_keys(std::optional<crypto::AccountKeys> keys) {
    std::lock_guard lock(keys_mutex_);
    keys_ = std::move(keys);
  }

  std::optional<crypto::Key32> device_seed() const {
    std::lock_guard lock(seed_mutex_);
    return seed_;
  }
  void set_device_seed(const crypto::Key32& seed) {
    std::lock_guard lock(seed_mutex_);
    seed_ = seed;
  }

 private:
  mutable std::mutex keys_mutex_;
  std::optional<crypto::AccountKeys> keys_;
  mutable std::mutex seed_mutex_;
  std::optional<crypto::Key32> seed_;
};

}  // namespace zelm::engine
