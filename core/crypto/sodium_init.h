// Inside the crypto layer only: libsodium, initialised before first use.
#pragma once

#include <sodium.h>

namespace zelm::crypto::detail {

// Runs sodium_init once per process (thread-safe); every entry point of the
// layer calls it first. A library that cannot initialise cannot give
// trustworthy results, so the process ends.
void ensure_sodium();

}  // namespace zelm::crypto::detail
