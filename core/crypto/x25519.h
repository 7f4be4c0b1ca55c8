// X25519 key agreement (RFC 7748).
//
// A secret is any 32 bytes (the function clamps it). The shared secret of a
// peer key of small order is all zeros and is refused, so a hostile peer
// cannot force a known session input.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/crypto/bytes.h"
#include "core/crypto/crypto_error.h"
#include "core/crypto/random.h"
#include "platform/result.h"

namespace zelm::crypto {

using X25519Public = std::array<std::uint8_t, 32>;

struct X25519KeyPair {
  Key32 secret;
  X25519Public public_key;
};

// A fresh secret from `random` (Random when it fails) and its public key.
Result<X25519KeyPair, CryptoError> x25519_generate(RandomSource& random = system_random());
// The public key of a secret.
X25519Public x25519_public(std::span<const std::uint8_t, 32> secret);
// The shared secret of our secret and the peer's public key; Malformed when
// the peer key yields the all-zero value.
Result<Key32, CryptoError> x25519_shared(std::span<const std::uint8_t, 32> secret,
                                         std::span<const std::uint8_t, 32> peer_public);

}  // namespace zelm::crypto
