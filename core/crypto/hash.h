// Hashes, HMAC-SHA256 and HKDF-SHA256.
//
// libsodium 1.0.18 has no HKDF, so it is built here on libsodium's HMAC
// (RFC 5869: extract, then expand). HMAC keys of any length are accepted;
// keys longer than a block are hashed first, as RFC 2104 says. Every
// intermediate state that holds key material is wiped before returning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/crypto/bytes.h"
#include "core/crypto/crypto_error.h"
#include "platform/result.h"

namespace zelm::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

inline constexpr std::size_t kHkdfSha256MaxOutput = 255 * 32;

Sha256Digest sha256(ByteView data);
Sha512Digest sha512(ByteView data);
// The SHA-256 of the parts' concatenation.
Sha256Digest sha256_parts(std::span<const ByteView> parts);
Sha256Digest sha256_parts(std::initializer_list<ByteView> parts);

// HMAC-SHA256. The result is a secret when the key is (HKDF's PRK); callers
// that keep it wipe it.
Sha256Digest hmac_sha256(ByteView key, ByteView message);

// HKDF-Extract: PRK = HMAC(salt, ikm). An empty salt stands for 32 zero
// bytes, RFC 5869's default.
Key32 hkdf_extract(ByteView salt, ByteView ikm);
// HKDF-Expand of `prk` into out (at most kHkdfSha256MaxOutput bytes, else
// KeyLength and nothing is written).
Result<void, CryptoError> hkdf_expand(std::span<const std::uint8_t, 32> prk, ByteView info,
                                      std::span<std::uint8_t> out);
// Extract and expand in one step: `length` bytes of output key material.
Result<SecretBytes, CryptoError> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info,
                                             std::size_t length);

}  // namespace zelm::crypto
