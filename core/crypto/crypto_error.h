// The failure of a cryptographic operation, with the text each kind shows.
#pragma once

#include <string_view>

namespace zelm::crypto {

enum class CryptoError {
  Random,     // the random source failed
  KeyLength,  // a key, seed or requested output has the wrong length
  Malformed,  // text or bytes that are not what the format allows
  Auth,       // sealing failed, or sealed bytes do not authenticate
};

inline constexpr std::string_view kCryptoRandomText = "random generator failed";
inline constexpr std::string_view kCryptoKeyLengthText = "invalid key length";
inline constexpr std::string_view kCryptoMalformedText = "malformed blob";
inline constexpr std::string_view kCryptoAuthText = "authentication failed";

constexpr std::string_view crypto_error_text(CryptoError e) {
  switch (e) {
    case CryptoError::Random: return kCryptoRandomText;
    case CryptoError::KeyLength: return kCryptoKeyLengthText;
    case CryptoError::Malformed: return kCryptoMalformedText;
    case CryptoError::Auth: return kCryptoAuthText;
  }
  return kCryptoAuthText;
}

}  // namespace zelm::crypto
