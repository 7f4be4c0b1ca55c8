// The text form of byte strings: keys, nonces, signatures and sealed data.
//
// Base64 with the URL-safe alphabet ('-' and '_' for 62 and 63), never
// padded. The reader is strict so that every byte string has exactly one
// text: it drops white space at both ends, then refuses "=", any character
// outside the alphabet (white space inside included), a length that cannot
// come from whole bytes, and a last character whose unused low bits are not
// zero. A 32-byte value is 43 characters, a 64-byte value 86.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/bytes.h"
#include "core/crypto/crypto_error.h"
#include "platform/result.h"

namespace zelm::crypto {

std::string b64_encode(ByteView bytes);
// CryptoError::Malformed for any text the writer would not produce.
Result<Bytes, CryptoError> b64_decode(std::string_view text);
// A 32-byte value (a public key); Malformed when the text is invalid or does
// not decode to exactly 32 bytes.
Result<std::array<std::uint8_t, 32>, CryptoError> b64_key32(std::string_view text);

// Lower-case hexadecimal, two digits per byte, most significant first.
std::string hex_lower(ByteView bytes);

}  // namespace zelm::crypto
