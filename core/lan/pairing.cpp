#include "core/lan/pairing.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/crypto/account.h"
#include "core/crypto/aead.h"
#include "core/crypto/base64.h"
#include "core/crypto/hash.h"
#include "core/crypto/labels.h"
#include "core/crypto/x25519.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/engine/leave.h"
#include "core/engine/lookups.h"
#include "core/engine/pending_offer.h"
#include "core/engine/profiles.h"
#include "core/engine/rules.h"
#include "core/engine/saturate.h"
#include "core/engine/secret_store.h"
#include "core/lan/merge.h"
#include "core/lan/pairing_offer.h"
#include "core/lan/peers.h"
#include "core/lan/session_crypto.h"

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
// The longest part of a peer's error code that is kept.
constexpr std::size_t kMaxAnswerCodeBytes = 64;

ProtocolError not_authentic() {
  return {LanErrorKind::PairingCode, std::string(kPairingNotAuthenticText)};
}
ProtocolError wrong_code() {
  return {LanErrorKind::PairingCode, std::string(kWrongPairingCodeText)};
}
ProtocolError for_another_device() {
  return {LanErrorKind::NoPairingOffer, std::string(kPairingOtherDeviceText)};
}
ProtocolError bad_join_link() { return ProtocolError::protocol(kBadJoinLinkText); }
ProtocolError answer_not_authentic() {
  return ProtocolError::bad_signature(kPairingAnswerNotAuthenticText);
}

// A failed attempt against the offer; the count stops where it can go no
// further (it never gets there: an offer with five is used up).
void count_attempt(engine::PendingOffer& offer) {
  if (offer.attempts < std::numeric_limits<std::uint32_t>::max()) ++offer.attempts;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses percent_encode; "%" must be followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool six_digits(std::string_view code) {
  return code.size() == kPairingCodeDigits &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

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
  for (std::string_view field : {code, joining_device_id, offering_device_id}) {
    info.push_back('|');
    info.append(field);
  }
  info.push_back('|');
  info.append(crypto::b64_encode(joining_public));
  info.push_back('|');
  info.append(crypto::b64_encode(offer_public));

  crypto::Key32 key;
  auto okm = crypto::hkdf_sha256(crypto::bytes_of(crypto::kPairingLabel), shared_secret,
                                 crypto::bytes_of(info), key.size());
  crypto::wipe(info);
  // 32 bytes are far below HKDF's limit, so this cannot fail; should it
  // ever, no key of all zeros may come out of here.
  if (!okm) std::abort();
  std::copy(okm->view().begin(), okm->view().end(), key.data());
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

// --- The offering side ---------------------------------------------------------

Result<std::string, ProtocolError> respond_pair(engine::Core& core, const Pair& request,
                                                std::string& out,
                                                crypto::RandomSource& random) {
  const std::int64_t now = core.clock().now();
  if (request.v != kProtocolVersion) return Err(ProtocolError::unsupported_version(request.v));

  auto slot = core.pending_offer().lock();
  if (!*slot || !offer_is_open(**slot, now)) {
    slot.release();
    return Err(ProtocolError::no_pairing_offer());
  }
  engine::PendingOffer& offer = **slot;
  // Another connection's pairing passed every check and waits for its
  // answer to be written; the offer is its, until it is written or not.
  if (offer.in_use) return Err(ProtocolError::no_pairing_offer());

  const std::string& me = core.device_id();
  if (request.to != me || !is_uuid_text(request.d)) return Err(for_another_device());

  auto joining_key = crypto::b64_key32(request.e);
  if (!joining_key) return Err(ProtocolError::unexpected_message());
  auto sealed = crypto::b64_decode(request.c);
  if (!sealed) return Err(ProtocolError::unexpected_message());

  auto shared = crypto::x25519_shared(offer.secret.view(), *joining_key);
  if (!shared) return Err(ProtocolError::bad_signature(kBadEphemeralKeyText));
  const crypto::X25519Public offer_public = crypto::x25519_public(offer.secret.view());
  const crypto::Key32 key =
      pairing_key(shared->view(), offer.code, request.d, me, *joining_key, offer_public);

  auto plain = crypto::open_random_nonce(key.view(), crypto::bytes_of(crypto::kPairRequestLabel),
                                         *sealed);
  if (!plain) {
    count_attempt(offer);
    return Err(not_authentic());
  }
  std::optional<PairPayload> payload = decode_pair_payload(plain->text());
  if (!payload) return Err(ProtocolError::unexpected_message());
  // The payload carries the account key; its text goes with this scope.
  struct Wipe {
    std::string& text;
    ~Wipe() { crypto::wipe(text); }
  } wipe_key{payload->account_key};

  if (!code_matches(payload->code, offer.code)) {
    count_attempt(offer);
    return Err(wrong_code());
  }
  const docs::DeviceRec* joining = engine::find_device(payload->config.devices, request.d);
  if (joining == nullptr || !joining->sign_pub) {
    return Err(ProtocolError::protocol(kPairingDeviceWithoutKeyText));
  }
  auto account_key = crypto::b64_decode(payload->account_key);
  if (!account_key) return Err(ProtocolError::unexpected_message());
  const crypto::SecretBytes account_key_bytes(*account_key);
  crypto::wipe(std::span<std::uint8_t>(*account_key));

  if (auto adopted = adopt_pairing(core, payload->account_id, account_key_bytes.view(),
                                   payload->config, payload->state);
      !adopted) {
    if (adopted.error().kind == engine::CoreError::Kind::Invalid) {
      return Err(ProtocolError::other_account());
    }
    return Err(to_protocol_error(adopted.error()));
  }

  auto signing = engine::device_signing_key(core);
  if (!signing) return Err(to_protocol_error(signing.error()));
  const std::string answer =
      pair_ok_payload(PairOkPayload{me, crypto::b64_encode(signing->public_key)});
  auto sealed_answer = crypto::seal_random_nonce(
      key.view(), crypto::bytes_of(crypto::kPairReplyLabel), crypto::bytes_of(answer), random);
  if (!sealed_answer) return Err(ProtocolError::crypto_failure());

  // Consumed only once the answer has been written (commit_pairing).
  offer.in_use = true;
  encode_plain_frame(out, PairOk{crypto::b64_encode(*sealed_answer)});
  return request.d;
}

void commit_pairing(engine::Core& core) {
  auto slot = core.pending_offer().lock();
  if (*slot && (*slot)->in_use) slot.release();
}

void release_pairing(engine::Core& core) {
  auto slot = core.pending_offer().lock();
  if (*slot) (*slot)->in_use = false;
}

PairResponder pairing_responder(crypto::RandomSource& random) {
  return [&random](engine::Core& core, const Pair& request, std::string& out) {
    return respond_pair(core, request, out, random);
  };
}

SessionOutcome settle_pairing(engine::Core& core, SessionOutcome outcome,
                              std::optional<std::string_view> write_error) {
  const auto* paired = std::get_if<Paired>(&outcome);
  if (paired == nullptr) return outcome;
  if (!write_error) {
    commit_pairing(core);
    record_peer_success(core, paired->peer_device_id);
    return outcome;
  }
  release_pairing(core);
  const ProtocolError error = ProtocolError::closed(*write_error);
  const std::int64_t now = core.clock().now();
  (void)update_peer_rec(core, paired->peer_device_id, [&](docs::PeerRec& rec) {
    rec.last_attempt_at = now;
    rec.last_error = error.message;
  });
  return Failed{paired->peer_device_id, error.kind, error.message};
}

// --- The joining side -----------------------------------------------------------

Result<JoinLink, ProtocolError> read_join_link(std::string_view text) {
  if (!text.starts_with(kJoinUriPrefix)) return Err(bad_join_link());
  std::string_view query = text.substr(kJoinUriPrefix.size());
  JoinLink link;
  std::string* targets[] = {&link.device_id, &link.sign_pub, &link.offer_key,
                            &link.code,      &link.name,     &link.platform};
  constexpr std::string_view kKeys[] = {"d", "p", "x", "c", "n", "o"};
  bool seen[6] = {};
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return Err(bad_join_link());
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    std::size_t k = 0;
    while (k < 6 && kKeys[k] != key) ++k;
    if (k == 6 || seen[k]) return Err(bad_join_link());
    seen[k] = true;
    if (key == "n") {
      auto name = percent_decode(value);
      if (!name) return Err(bad_join_link());
      *targets[k] = std::move(*name);
    } else {
      *targets[k] = std::string(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!seen[0] || !seen[1] || !seen[2] || !seen[3] || link.device_id.empty()) {
    return Err(bad_join_link());
  }
  if (!crypto::b64_key32(link.sign_pub) || !crypto::b64_key32(link.offer_key) ||
      !six_digits(link.code)) {
    return Err(bad_join_link());
  }
  return link;
}

Result<JoinRequest, ProtocolError> build_join_request(engine::Core& core, const JoinLink& link,
                                                      crypto::RandomSource& random) {
  auto docs = engine::load_docs(core);
  if (!docs) return Err(to_protocol_error(docs.error()));
  if (!docs->local.account_id) return Err(ProtocolError::no_account());
  auto stored_key = core.secrets().get(engine::kAccountKeySecret);
  if (!stored_key || stored_key->size() != crypto::kAccountKeyBytes) {
    if (stored_key) crypto::wipe(std::span<std::uint8_t>(*stored_key));
    return Err(ProtocolError::no_account());
  }
  const crypto::SecretBytes account_key(*stored_key);
  crypto::wipe(std::span<std::uint8_t>(*stored_key));

  if (auto published = engine::publish_device_key(core); !published) {
    return Err(to_protocol_error(published.error()));
  }
  // Loaded again: publishing may have changed this device's record.
  docs = engine::load_docs(core);
  if (!docs) return Err(to_protocol_error(docs.error()));

  auto offer_key = crypto::b64_key32(link.offer_key);
  if (!offer_key) return Err(bad_join_link());
  auto ephemeral = crypto::x25519_generate(random);
  if (!ephemeral) return Err(ProtocolError::crypto_failure());
  auto shared = crypto::x25519_shared(ephemeral->secret.view(), *offer_key);
  if (!shared) return Err(ProtocolError::bad_signature(kBadEphemeralKeyText));

  JoinRequest request;
  request.link = link;
  request.key = pairing_key(shared->view(), link.code, core.device_id(), link.device_id,
                            ephemeral->public_key, *offer_key);
  docs::DeviceRec& pc = request.offering_device;
  pc.id = link.device_id;
  pc.name = link.name.empty() ? link.platform : link.name;
  pc.platform = link.platform;
  pc.sign_pub = link.sign_pub;
  pc.updated_at = docs->now_min;

  docs::ConfigDoc with_pc;
  with_pc.devices.push_back(pc);
  PairPayload payload{*docs->local.account_id, crypto::b64_encode(account_key.view()), link.code,
                      merge_docs(docs->config, with_pc), docs->state};
  std::string plain = encode_pair_payload(payload);
  crypto::wipe(payload.account_key);
  auto sealed = crypto::seal_random_nonce(
      request.key.view(), crypto::bytes_of(crypto::kPairRequestLabel), crypto::bytes_of(plain),
      random);
  crypto::wipe(plain);
  if (!sealed) return Err(ProtocolError::crypto_failure());

  request.message = Pair{kProtocolVersion, core.device_id(), link.device_id,
                         crypto::b64_encode(ephemeral->public_key), crypto::b64_encode(*sealed)};
  return request;
}

Result<std::string, ProtocolError> take_join_answer(engine::Core& core,
                                                    const JoinRequest& request,
                                                    const Plain& answer) {
  if (const auto* err = std::get_if<PairErr>(&answer)) {
    return Err(ProtocolError::remote(std::string_view(err->code).substr(0, kMaxAnswerCodeBytes)));
  }
  if (const auto* err = std::get_if<Error>(&answer)) {
    return Err(ProtocolError::remote(std::string_view(err->code).substr(0, kMaxAnswerCodeBytes)));
  }
  const auto* ok = std::get_if<PairOk>(&answer);
  if (ok == nullptr) return Err(ProtocolError::unexpected_message());
  auto sealed = crypto::b64_decode(ok->c);
  if (!sealed) return Err(ProtocolError::unexpected_message());
  auto plain = crypto::open_random_nonce(request.key.view(),
                                         crypto::bytes_of(crypto::kPairReplyLabel), *sealed);
  if (!plain) return Err(answer_not_authentic());
  std::optional<PairOkPayload> payload = decode_pair_ok_payload(plain->text());
  if (!payload) return Err(ProtocolError::unexpected_message());
  if (payload->device_id != request.link.device_id || payload->sign_pub != request.link.sign_pub) {
    return Err(answer_not_authentic());
  }
  docs::ConfigDoc with_pc;
  with_pc.devices.push_back(request.offering_device);
  if (auto merged = apply_remote_docs(core, with_pc, std::nullopt); !merged) {
    return Err(to_protocol_error(merged.error()));
  }
  return payload->device_id;
}

}  // namespace zelm::lan
