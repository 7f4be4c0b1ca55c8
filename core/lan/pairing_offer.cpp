/*
 * Creates, describes and cancels the single pairing offer kept in the core's mutex-guarded slot.
 * create_pairing_offer hands back an offer that is still open, or else draws a new X25519 secret
 * and code, packs the public half into a join link and replaces what the slot held. Pairing
 * requests later read the same slot, so changes to an offer must be made under its lock.
 */
#include "core/lan/pairing_offer.h"

#include <array>
#include <utility>

#include "core/crypto/base64.h"
#include "core/crypto/x25519.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/engine/lookups.h"
#include "core/engine/profiles.h"
#include "core/engine/saturate.h"

namespace zelm::lan {
namespace {

// 4,294,000,000: the largest multiple of 1,000,000 that fits in 32 bits.
constexpr std::uint32_t kCodeDrawLimit = 4'294'000'000u;
// Six decimal digits give the codes 000000 to 999999.
constexpr std::uint32_t kCodeModulus = 1'000'000u;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

// This device's name from its live record, "" when there is none or the
// documents cannot be read.
std::string own_name(const engine::Core& core) {
  auto docs = engine::load_docs(core);
  if (!docs) return {};
  const docs::DeviceRec* self = engine::find_device(docs->config.devices, core.device_id());
  return self ? self->name : std::string();
}

PairingOfferInfo info_of(const PendingOffer& offer, const engine::Core& core) {
  return {offer.join_uri, offer.code, core.device_id(), offer.expires_at};
}

}  // namespace

// The end time is exclusive: at now == expires_at the offer is already closed.
bool offer_is_open(const PendingOffer& offer, std::int64_t now) {
  return now < offer.expires_at && offer.attempts <= kOfferMaxAttempts;
}

std::string format_pairing_code(std::uint32_t value) {
  std::string code(kPairingCodeDigits, '0');
  value %= kCodeModulus;
  // Fills from the last digit backwards over a string of zeros, so small values keep their leading
  // zeros: 1,000,042 is reduced to 42 and becomes "000042".
  for (std::size_t i = kPairingCodeDigits; i-- > 0;) {
    code[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return code;
}

Result<std::string, crypto::CryptoError> draw_pairing_code(crypto::RandomSource& random) {
  for (;;) {
    std::array<std::uint8_t, 4> b{};
    if (auto r = random.fill(b); !r) return Err(r.error());
    const std::uint32_t n = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                            (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    // Draws at or above the limit are thrown away, so each code has exactly 4,294 values that lead
    // to it. Without this the 967,296 leftover values would make the codes below 967,296 slightly
    // more likely.
    if (n < kCodeDrawLimit) return format_pairing_code(n);
  }
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the cast a byte above 127 could be negative and index outside kHex. The two bytes of
    // "é" in UTF-8, C3 and A9, become "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string join_uri(std::string_view device_id, std::string_view sign_pub_b64,
                     std::string_view offer_pub_b64, std::string_view code,
                     std::string_view name, std::string_view platform) {
  std::string out(kJoinUriPrefix);
  // Only the name is escaped, and read_join_link decodes only the name; the other values must not
  // contain "&".
  const std::pair<std::string_view, std::string> fields[] = {
      {"d", std::string(device_id)},    {"p", std::string(sign_pub_b64)},
      {"x", std::string(offer_pub_b64)}, {"c", std::string(code)},
      {"n", percent_encode(name)},       {"o", std::string(platform)},
  };
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out.push_back('&');
    first = false;
    out.append(key);
    out.push_back('=');
    out.append(value);
  }
  return out;
}

Result<PairingOfferInfo, engine::CoreError> create_pairing_offer(engine::Core& core,
                                                                crypto::RandomSource& random) {
  auto key = engine::publish_device_key(core);
  if (!key) return Err(std::move(key).error());
  const std::string sign_pub = crypto::b64_encode(key->public_key);
  const std::int64_t now = core.clock().now();

  auto slot = core.pending_offer().lock();
  // An open offer is returned as it stands, with its code, end time and attempt count, so asking
  // again neither extends it nor resets its failed attempts.
  if (*slot && offer_is_open(**slot, now)) return info_of(**slot, core);

  PendingOffer offer;
  if (auto r = random.fill(offer.secret.span()); !r) {
    return Err(engine::crypto_error_to_core(r.error()));
  }
  auto code = draw_pairing_code(random);
  // `offer` wipes its secret when it goes.
  if (!code) return Err(engine::crypto_error_to_core(code.error()));
  // The new offer is completed in a local variable, so a failure while drawing leaves the slot's
  // old content in place.
  offer.code = std::move(*code);
  const crypto::X25519Public x = crypto::x25519_public(offer.secret.view());
  offer.join_uri = join_uri(core.device_id(), sign_pub, crypto::b64_encode(x), offer.code,
                            own_name(core), engine::own_platform_name(core));
  // The sum saturates, so a clock close to the largest value cannot overflow into an end time in
  // the past.
  offer.expires_at = engine::sat_add(now, kOfferLifetimeS);
  offer.attempts = 0;
  slot.replace(std::move(offer));
  // Read from the slot because `offer` has been moved from.
  return info_of(**slot, core);
}

void cancel_pairing_offer(engine::Core& core) { core.pending_offer().release(); }

}  // namespace zelm::lan
