/*
 * Makes key pairs from seeds, signs, and verifies through libsodium's detached Ed25519 calls,
 * checking the length of each variable-size key, seed or signature first.
 */
#include "core/crypto/ed25519.h"

#include "core/crypto/sodium_init.h"

namespace zelm::crypto {

static_assert(kEd25519SeedBytes == crypto_sign_ed25519_SEEDBYTES);
static_assert(kEd25519PublicBytes == crypto_sign_ed25519_PUBLICKEYBYTES);
static_assert(kEd25519SignatureBytes == crypto_sign_ed25519_BYTES);
static_assert(crypto_sign_ed25519_SECRETKEYBYTES == 64);

Result<Ed25519KeyPair, CryptoError> ed25519_public_from_seed(ByteView seed) {
  if (seed.size() != kEd25519SeedBytes) return Err(CryptoError::KeyLength);
  detail::ensure_sodium();
  Ed25519KeyPair pair;
  // Writes the seed followed by the public key into secret_key, which is why ed25519_sign needs no
  // other field of the pair.
  crypto_sign_ed25519_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
  return pair;
}

Ed25519Signature ed25519_sign(const Ed25519KeyPair& key, ByteView message) {
  detail::ensure_sodium();
  Ed25519Signature sig;
  // The null pointer declines the length output, as a signature is always 64 bytes.
  crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(), message.size(),
                               key.secret_key.data());
  return sig;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  // libsodium takes bare pointers here and would read past the end of a shorter view.
  if (public_key.size() != kEd25519PublicBytes || signature.size() != kEd25519SignatureBytes) {
    return false;
  }
  detail::ensure_sodium();
  if (crypto_core_ed25519_is_valid_point(public_key.data()) != 1) return false;
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                             public_key.data()) == 0;
}

}  // namespace zelm::crypto
