/*
 * Starts libsodium once per process and supplies zeroing and constant-time comparison, answering
 * empty input before any pointer is passed on.
 */
#include "core/crypto/bytes.h"

#include "core/crypto/sodium_init.h"

#include <cstdio>
#include <cstdlib>

namespace zelm::crypto {

namespace detail {
void ensure_sodium() {
  static const bool ready = [] {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) {
      std::fputs("zelm: libsodium could not be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}
}  // namespace detail

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

bool equal_secret(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zelm::crypto
