// XChaCha20-Poly1305 (IETF), combined form: the ciphertext is as long as the
// plaintext and is followed by the 16-byte tag.
//
// Keys and nonces are fixed-size spans, so a wrong length cannot reach
// libsodium. No function keeps a copy of the key; libsodium wipes the subkey
// it derives from it. Opened plaintexts come back as SecretBytes because
// some of them carry keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/bytes.h"
#include "core/crypto/crypto_error.h"
#include "core/crypto/random.h"
#include "platform/result.h"

namespace zelm::crypto {

inline constexpr std::size_t kAeadKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 24;
inline constexpr std::size_t kAeadTagBytes = 16;
// A random nonce followed by the tag of an empty plaintext.
inline constexpr std::size_t kSealedMinBytes = kAeadNonceBytes + kAeadTagBytes;

using AeadKey = std::span<const std::uint8_t, kAeadKeyBytes>;
using AeadNonce = std::span<const std::uint8_t, kAeadNonceBytes>;

// Ciphertext and tag; Auth when libsodium refuses (a plaintext beyond its
// limit).
Result<Bytes, CryptoError> aead_seal(AeadKey key, AeadNonce nonce, ByteView ad,
                                     ByteView plaintext);
// The plaintext; Auth when `sealed` is shorter than a tag or does not
// authenticate under key, nonce and associated data.
Result<SecretBytes, CryptoError> aead_open(AeadKey key, AeadNonce nonce, ByteView ad,
                                           ByteView sealed);

// A fresh nonce from `random`, then ciphertext and tag. Random when the
// source fails, else aead_seal's result.
Result<Bytes, CryptoError> seal_random_nonce(AeadKey key, ByteView ad, ByteView plaintext,
                                             RandomSource& random = system_random());
// Reverses seal_random_nonce: Malformed below kSealedMinBytes, else
// aead_open of the bytes after the nonce.
Result<SecretBytes, CryptoError> open_random_nonce(AeadKey key, ByteView ad, ByteView data);

}  // namespace zelm::crypto
