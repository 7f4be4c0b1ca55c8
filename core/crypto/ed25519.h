// Ed25519 signatures (RFC 8032), with key pairs made from a 32-byte seed.
//
// The key pair holds libsodium's 64-byte secret key (seed and public key),
// wiped on destruction. Verification refuses, without raising, a key or
// signature of the wrong length and a public key that is not a valid point
// of the prime-order group (small-order and non-canonical encodings
// included).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/bytes.h"
#include "core/crypto/crypto_error.h"
#include "platform/result.h"

namespace zelm::crypto {

inline constexpr std::size_t kEd25519SeedBytes = 32;
inline constexpr std::size_t kEd25519PublicBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

using Ed25519Public = std::array<std::uint8_t, kEd25519PublicBytes>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureBytes>;

struct Ed25519KeyPair {
  SecretArray<64> secret_key;  // seed, then public key
  Ed25519Public public_key;

  std::span<const std::uint8_t, kEd25519SeedBytes> seed() const {
    return secret_key.view().first<kEd25519SeedBytes>();
  }
};

// RFC 8032 key generation from a seed; KeyLength unless it is 32 bytes.
Result<Ed25519KeyPair, CryptoError> ed25519_public_from_seed(ByteView seed);
Ed25519Signature ed25519_sign(const Ed25519KeyPair& key, ByteView message);
// True only for a valid signature of `message` under a valid public key.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace zelm::crypto
