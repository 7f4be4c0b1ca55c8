// Random bytes behind an interface, so that tests can fix what is drawn.
//
// Production code takes `system_random()` (libsodium's randombytes_buf on
// the operating system's generator). Tests hand in a `FixedRandom` that
// serves given bytes in order and fails once they run out, which also
// exercises every caller's Random error path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/bytes.h"
#include "core/crypto/crypto_error.h"
#include "platform/result.h"

namespace zelm::crypto {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `out`, or fails with CryptoError::Random.
  virtual Result<void, CryptoError> fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's generator; shared, stateless, thread-safe.
RandomSource& system_random();

// Serves the given bytes in order. A request larger than what is left fails
// with CryptoError::Random and takes nothing.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(Bytes bytes) : bytes_(std::move(bytes)) {}
  Result<void, CryptoError> fill(std::span<std::uint8_t> out) override;
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

// N fresh random bytes as a secret (seeds, ephemeral keys).
template <std::size_t N>
Result<SecretArray<N>, CryptoError> random_secret(RandomSource& random) {
  SecretArray<N> out;
  if (auto r = random.fill(out.span()); !r) return Err(r.error());
  return out;
}

}  // namespace zelm::crypto
