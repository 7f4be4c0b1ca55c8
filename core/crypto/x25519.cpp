/*
 * Derives X25519 public keys, makes new key pairs and computes shared secrets with libsodium. A
 * new pair draws its secret from the given source and gets its public half through the same
 * function that callers use for an existing secret. Both functions that call a scalar
 * multiplication run ensure_sodium first, so callers need no set-up of their own.
 */
#include "core/crypto/x25519.h"

#include "core/crypto/sodium_init.h"

namespace zelm::crypto {

// The spans, the public key array and the output buffer are all taken as 32 bytes, and libsodium
// gets bare pointers to them; another size has to stop the build.
static_assert(crypto_scalarmult_curve25519_BYTES == 32);
static_assert(crypto_scalarmult_curve25519_SCALARBYTES == 32);

X25519Public x25519_public(std::span<const std::uint8_t, 32> secret) {
  detail::ensure_sodium();
  X25519Public pub;
  crypto_scalarmult_curve25519_base(pub.data(), secret.data());
  return pub;
}

Result<X25519KeyPair, CryptoError> x25519_generate(RandomSource& random) {
  auto secret = random_secret<32>(random);
  // A failed source ends the call before a public key is derived, and its error is passed on
  // unchanged.
  if (!secret) return Err(secret.error());
  X25519KeyPair pair{*secret, x25519_public(secret->view())};
  return pair;
}

Result<Key32, CryptoError> x25519_shared(std::span<const std::uint8_t, 32> secret,
                                         std::span<const std::uint8_t, 32> peer_public) {
  detail::ensure_sodium();
  Key32 shared;
  // Non-zero return: the result would be all zeros (a small-order point).
  if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer_public.data()) != 0) {
    return Err(CryptoError::Malformed);
  }
  return shared;
}

}  // namespace zelm::crypto
