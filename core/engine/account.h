// This device's membership in an account and its signing identity.
//
// Two secrets live in the secret store the caller handed to open_core, never
// in a document: the 32-byte account key that every device of the account
// shares (written by pairing, emptied when the device leaves), and this
// device's Ed25519 seed (created on first use by a process whose secret
// store can write, never changed afterwards). Both are read through the
// handle's caches (account_cache.h); the secret store is always called with
// no lock held.
//
// The public half of the signing key is published in this device's record
// of config.json so that the other devices can check its signatures.
#pragma once

#include <optional>
#include <string_view>

#include "core/crypto/account.h"
#include "core/crypto/crypto_error.h"
#include "core/crypto/ed25519.h"
#include "core/engine/error.h"
#include "platform/result.h"

namespace zelm::engine {

class Core;

using crypto::AccountKeys;

inline constexpr std::string_view kDeviceKeyNotPersistedText =
    "secret store did not persist the device key";

// The Crypto variant carrying the CryptoError's text.
CoreError crypto_error_to_core(crypto::CryptoError e);

// The account's keys: from the cache, else derived from the stored account
// key. NoAccount when no key is stored or it is not exactly 32 bytes (the
// empty value left by leaving the account included).
Result<AccountKeys, CoreError> account_keys(Core& core);
// Replaces the cached keys; passing none clears them.
void set_account_keys(Core& core, std::optional<AccountKeys> keys);

// Whether this device belongs to an account: local.json names one and the
// account key can be read. Any failure counts as no.
bool has_account(Core& core);

// This device's signing key pair. Created when no 32-byte seed is stored;
// a new seed that the secret store does not give back unchanged (a
// read-only store) is not used: Storage "secret store did not persist the
// device key", and nothing is cached.
Result<crypto::Ed25519KeyPair, CoreError> device_signing_key(Core& core);

// The signing key pair, after making sure this device's record in
// config.json carries its public half (one transaction when it does not;
// a deleted own record is revived, a missing one is not added; the record's
// `updated_at` becomes now, or one above its previous value when that is
// later).
Result<crypto::Ed25519KeyPair, CoreError> publish_device_key(Core& core);

}  // namespace zelm::engine
