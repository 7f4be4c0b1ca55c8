#include "core/crypto/random.h"

#include <algorithm>

#include "core/crypto/sodium_init.h"

namespace zelm::crypto {

namespace {
class SodiumRandom final : public RandomSource {
 public:
  Result<void, CryptoError> fill(std::span<std::uint8_t> out) override {
    detail::ensure_sodium();
    // randombytes_buf does not fail: libsodium ends the process rather than
    // return predictable bytes.
    if (!out.empty()) randombytes_buf(out.data(), out.size());
    return {};
  }
};
}  // namespace

RandomSource& system_random() {
  static SodiumRandom source;
  return source;
}

Result<void, CryptoError> FixedRandom::fill(std::span<std::uint8_t> out) {
  if (out.size() > remaining()) return Err(CryptoError::Random);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());
  pos_ += out.size();
  return {};
}

}  // namespace zelm::crypto
