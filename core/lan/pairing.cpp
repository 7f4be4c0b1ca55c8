#include "core/lan/pairing.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/crypto/account.h"
#include "core/crypto/base64.h"
#include "core/crypto/hash.h"
#include "core/crypto/labels.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/engine/leave.h"
#include "core/engine/lookups.h"
#include "core/engine/profiles.h"
#include "core/engine/rules.h"
#include "core/engine/saturate.h"
#include "core/engine/secret_store.h"
#include "core/lan/merge.h"

namespace zelm::lan {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), is_hex); }

// 8-4-4-4-12 hexadecimal digits.
bool is_hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

constexpr std::string_view kUrnPrefix = "urn:uuid:";

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_hyphenated_uuid(text.substr(1, 36));
  }
  if (text.starts_with(kUrnPrefix)) return is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
  return is_hyphenated_uuid(text);
}

crypto::Key32 pairing_key(std::span<const std::uint8_t, 32> shared_secret,
                          std::string_view code, std::string_view joining_device_id,
                          std::string_view offering_device_id,
                          std::span<const std::uint8_t, 32> joining_public,
                          std::span<const std::uint8_t, 32> offer_public) {
  std::string info(crypto::kPairingLabel);
  for (std::string_view field :
       {code, joining_device_id, offering_device_id}) {
    info.push_back('|');
    info.append(field);
  }
  info.push_back('|');
  info.append(crypto::b64_encode(joining_public));
  info.push_back('|');
  info.append(crypto::b64_encode(offer_public));

  crypto::Key32 key;
  // 32 bytes are far below HKDF's limit: expanding cannot fail.
  auto okm = crypto::hkdf_sha256(crypto::bytes_of(crypto::kPairingLabel), shared_secret,
                                 crypto::bytes_of(info), key.size());
  if (okm) std::copy(okm->view().begin(), okm->view().end(), key.data());
  crypto::wipe(info);
  return key;
}

bool code_matches(std::string_view a, std::string_view b) {
  return crypto::equal_secret(crypto::bytes_of(a), crypto::bytes_of(b));
}

Result<void, engine::CoreError> store_account_key(engine::Core& core,
                                                  crypto::ByteView account_key) {
  auto keys = crypto::derive_account_keys(account_key);
  if (!keys) return Err(engine::crypto_error_to_core(keys.error()));

  core.secrets().put(engine::kAccountKeySecret, account_key);
  auto back = core.secrets().get(engine::kAccountKeySecret);
  const bool kept = back && crypto::equal_secret(*back, account_key);
  if (back) crypto::wipe(std::span<std::uint8_t>(*back));
  if (!kept) return Err(engine::CoreError::storage(std::string(kAccountKeyNotPersistedText)));

  engine::set_account_keys(core, std::move(*keys));
  return {};
}

Result<void, engine::CoreError> join_account(engine::Core& core, std::string_view account_id) {
  return engine::transact(core, [&](docs::DocSet& docs) -> Result<void, engine::CoreError> {
    docs.local.account_id = std::string(account_id);
    return {};
  });
}

Result<void, engine::CoreError> adopt_remote_state(engine::Core& core) {
  return engine::transact(core, [&](docs::DocSet& docs) -> Result<void, engine::CoreError> {
    const std::int64_t now = docs.now_min;
    const std::string& me = core.device_id();
    const auto before = engine::active_profile_set(core, docs, now);
    for (auto& p : docs.config.profiles) {
      if (p.deleted || engine::within_max_duration(docs, p.id, now)) continue;
      if (engine::profile_targets_device(p, me)) continue;
      p.device_ids.push_back(me);
      p.updated_at = engine::stamp_after(p.updated_at, now);
    }
    for (const auto& [id, start] : engine::active_profile_set(core, docs, now)) {
      if (!before.contains(id)) {
        engine::add_event(core, docs, docs::EventType::block_start, id, now, std::nullopt,
                          std::nullopt);
      }
    }
    return {};
  });
}

Result<void, engine::CoreError> adopt_pairing(engine::Core& core, std::string_view account_id,
                                              crypto::ByteView account_key,
                                              const docs::ConfigDoc& config,
                                              const docs::StateDoc& state) {
  if (account_key.size() != crypto::kAccountKeyBytes || !is_uuid_text(account_id)) {
    return Err(engine::CoreError::invalid(std::string(kBadPairingPayloadText)));
  }
  auto docs = engine::load_docs(core);
  if (!docs) return Err(std::move(docs).error());
  if (docs->local.account_id && *docs->local.account_id != account_id) {
    return Err(engine::CoreError::invalid(std::string(kOtherAccountDeviceText)));
  }
  if (auto r = store_account_key(core, account_key); !r) return r;
  if (auto r = join_account(core, account_id); !r) return r;
  if (auto r = apply_remote_docs(core, config, state); !r) return Err(std::move(r).error());
  if (engine::platform_listens(engine::own_platform_name(core))) return adopt_remote_state(core);
  return {};
}

}  // namespace zelm::lan
