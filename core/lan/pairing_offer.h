// The pairing offer and its join link.
//
// The PC joins the account of another device (the user's phone) by showing
// a join link as a QR code:
//   zelm-join:1?d=<device id>&p=<signing key>&x=<offer key>&c=<code>&n=<name>&o=<platform>
// `p` and `x` are 32-byte keys in unpadded URL-safe base64, `c` six decimal
// digits, `n` this device's name percent-encoded (every byte but ASCII
// letters, digits and "-._~" as "%XX"), `o` its platform text. The device
// that scans it proves that it saw this very offer: its request is sealed
// under a key agreed with the offer's X25519 secret and carries the code.
//
// The offer lives in the engine handle's slot (core/engine/pending_offer.h)
// and is open for 600 seconds and up to five failed attempts; while it is
// open, create_pairing_offer gives the same offer back. The slot's mutex is
// held while an offer is made, so an offer is never seen half built and two
// concurrent creations give the same offer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/crypto_error.h"
#include "core/crypto/random.h"
#include "core/engine/error.h"
#include "core/engine/pending_offer.h"
#include "platform/result.h"

namespace zelm::engine {
class Core;
}

namespace zelm::lan {

using engine::drop_pending_offer;
using engine::PendingOffer;

inline constexpr std::string_view kJoinUriPrefix = "zelm-join:1?";
inline constexpr std::int64_t kOfferLifetimeS = 600;
// An offer with more failed attempts than this is used up.
inline constexpr std::uint32_t kOfferMaxAttempts = 4;
inline constexpr std::size_t kPairingCodeDigits = 6;

// What the desktop app shows of an offer (copies; the offer stays in the
// engine handle).
struct PairingOfferInfo {
  std::string join_uri;
  std::string code;
  std::string device_id;
  std::int64_t expires_at = 0;
  bool operator==(const PairingOfferInfo&) const = default;
};

// Whether the offer can still be used at `now`: before its expiry, with at
// most four failed attempts.
bool offer_is_open(const PendingOffer& offer, std::int64_t now);

// Gives the open offer, or makes a new one (replacing and wiping one that
// is no longer open): publishes this device's signing key first, draws the
// secret and the code from `random`, reads this device's name and platform
// for the link (empty when the documents cannot be read). A failure to
// publish the key, or of the random source (Crypto "random generator
// failed"), leaves the previous offer as it was.
Result<PairingOfferInfo, engine::CoreError> create_pairing_offer(
    engine::Core& core, crypto::RandomSource& random = crypto::system_random());

// Removes the offer, if any, with its secret wiped. Never fails.
void cancel_pairing_offer(engine::Core& core);

// A six-digit code, every value equally likely: 4 random bytes read as a
// big-endian number, drawn again while it is 4,294,000,000 or more (a
// multiple of 1,000,000), then taken modulo 1,000,000 with leading zeros.
Result<std::string, crypto::CryptoError> draw_pairing_code(crypto::RandomSource& random);

// The six decimal digits of `value` modulo 1,000,000, leading zeros kept.
std::string format_pairing_code(std::uint32_t value);

// The name as the link carries it.
std::string percent_encode(std::string_view text);

// The join link of these values.
std::string join_uri(std::string_view device_id, std::string_view sign_pub_b64,
                     std::string_view offer_pub_b64, std::string_view code,
                     std::string_view name, std::string_view platform);

}  // namespace zelm::lan
