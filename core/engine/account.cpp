#include "core/engine/account.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "core/crypto/base64.h"
#include "core/crypto/bytes.h"
#include "core/crypto/random.h"
#include "core/docs/doc_set.h"
#include "core/engine/core.h"
#include "core/engine/lookups.h"
#include "core/engine/saturate.h"
#include "core/engine/secret_store.h"

namespace zelm::engine {
namespace {

using Secret = std::optional<std::vector<std::uint8_t>>;

// Overwrites a value read from the secret store once it has been used.
void wipe_secret(Secret& value) {
  if (value) crypto::wipe(std::span<std::uint8_t>(*value));
}

std::optional<crypto::Key32> key32_of(const Secret& value) {
  if (!value || value->size() != crypto::Key32::kSize) return std::nullopt;
  return crypto::Key32(std::span<const std::uint8_t, crypto::Key32::kSize>(value->data(),
                                                                            value->size()));
}

}  // namespace

CoreError crypto_error_to_core(crypto::CryptoError e) {
  return CoreError::crypto(std::string(crypto::crypto_error_text(e)));
}

Result<AccountKeys, CoreError> account_keys(Core& core) {
  if (auto cached = core.account_cache().keys()) return std::move(*cached);

  Secret stored = core.secrets().get(kAccountKeySecret);
  const std::optional<crypto::Key32> account_key = key32_of(stored);
  wipe_secret(stored);
  if (!account_key) return Err(CoreError::no_account());

  auto keys = crypto::derive_account_keys(account_key->view());
  if (!keys) return Err(crypto_error_to_core(keys.error()));
  core.account_cache().set_keys(*keys);
  return std::move(*keys);
}

void set_account_keys(Core& core, std::optional<AccountKeys> keys) {
  core.account_cache().set_keys(std::move(keys));
}

bool has_account(Core& core) {
  auto docs = load_docs(core);
  if (!docs || !docs->local.account_id) return false;
  return account_keys(core).ok();
}

Result<crypto::Ed25519KeyPair, CoreError> device_signing_key(Core& core) {
  if (auto cached = core.account_cache().device_seed()) {
    auto pair = crypto::ed25519_public_from_seed(cached->view());
    if (!pair) return Err(crypto_error_to_core(pair.error()));
    return std::move(*pair);
  }

  Secret stored = core.secrets().get(kDeviceSignKeySecret);
  std::optional<crypto::Key32> seed = key32_of(stored);
  wipe_secret(stored);

  if (!seed) {
    auto fresh = crypto::random_secret<crypto::Key32::kSize>(crypto::system_random());
    if (!fresh) return Err(crypto_error_to_core(fresh.error()));
    core.secrets().put(kDeviceSignKeySecret, fresh->view());
    // The store reports nothing: only reading the seed back shows that it
    // was kept. A seed that was not kept must not be used, or this device
    // would sign with a key that is gone at the next start.
    Secret back = core.secrets().get(kDeviceSignKeySecret);
    const bool kept = back && crypto::equal_secret(*back, fresh->view());
    wipe_secret(back);
    if (!kept) return Err(CoreError::storage(std::string(kDeviceKeyNotPersistedText)));
    seed = std::move(*fresh);
  }

  auto pair = crypto::ed25519_public_from_seed(seed->view());
  if (!pair) return Err(crypto_error_to_core(pair.error()));
  core.account_cache().set_device_seed(*seed);
  return std::move(*pair);
}

Result<crypto::Ed25519KeyPair, CoreError> publish_device_key(Core& core) {
  auto pair = device_signing_key(core);
  if (!pair) return Err(std::move(pair).error());
  const std::string pub = crypto::b64_encode(pair->public_key);
  const std::string& me = core.device_id();

  // A first look without the lock: nearly always the key is there already.
  auto loaded = load_docs(core);
  if (!loaded) return Err(std::move(loaded).error());
  const docs::DeviceRec* live = find_device(loaded->config.devices, me);
  if (live != nullptr && live->sign_pub == pub) return std::move(*pair);

  auto written = transact(core, [&](docs::DocSet& docs) -> Result<void, CoreError> {
    auto& recs = docs.config.devices;
    auto own = std::find_if(recs.begin(), recs.end(),
                            [&](const docs::DeviceRec& d) { return d.id == me; });
    if (own != recs.end()) {
      own->sign_pub = pub;
      // Above the record's last change: the merge keeps the later copy, and
      // the record may carry the time of a device whose clock runs ahead.
      own->updated_at = stamp_after(own->updated_at, docs.now_min);
      own->deleted = false;
    }
    return {};
  });
  if (!written) return Err(std::move(written).error());
  return std::move(*pair);
}

}  // namespace zelm::engine
