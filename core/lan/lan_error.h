// The LAN layer's error: a kind and a message.
//
// Every protocol step fails with a ProtocolError. Only the kind travels to
// the peer, as a wire code in the `code` of an `error` message; the message
// stays on this device (the session's outcome, `last_error` of peers.json).
// Reading a code is lenient: a few older spellings name the same kind, and
// any text nobody knows counts as `Protocol`. `Closed` is this device's own
// end of the connection and is never sent.
//
// Every exact text of the layer is a constant here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/crypto_error.h"
#include "core/engine/error.h"

namespace zelm::lan {

// In this order; the value is the kind's number.
enum class LanErrorKind : std::uint8_t {
  Protocol,
  NotPaired,
  OtherAccount,
  BadSignature,
  PairingCode,
  NoPairingOffer,
  NoAccount,
  Closed,
};

inline constexpr std::array<std::string_view, 8> kLanErrorKindNames = {
    "Protocol",    "NotPaired",      "OtherAccount", "BadSignature",
    "PairingCode", "NoPairingOffer", "NoAccount",    "Closed"};

// The kind's name as written above ("BadSignature").
std::string_view lan_error_kind_name(LanErrorKind kind);

// The wire code written for a kind; `Closed` writes "protocol".
std::string_view wire_code(LanErrorKind kind);
// The kind a received code names: whole, case-sensitive comparison; every
// text not in the table is `Protocol`.
LanErrorKind kind_from_wire_code(std::string_view code);

// Messages of the protocol.
inline constexpr std::string_view kFrameTooLargeText = "frame too large";
inline constexpr std::string_view kUnexpectedMessageText = "unexpected message";
inline constexpr std::string_view kUnexpectedPeerText = "unexpected peer";
inline constexpr std::string_view kUnsupportedVersionPrefix = "unsupported version ";
inline constexpr std::string_view kCryptoFailureText = "crypto failure";
inline constexpr std::string_view kDevicePrefix = "device ";
inline constexpr std::string_view kNotPairedSuffix = " is not paired";
inline constexpr std::string_view kOtherAccountText = "other account";
inline constexpr std::string_view kResponderSignatureText = "responder signature invalid";
inline constexpr std::string_view kInitiatorSignatureText = "initiator signature invalid";
inline constexpr std::string_view kBadEphemeralKeyText = "bad ephemeral key";
inline constexpr std::string_view kFrameAuthText = "frame authentication failed";
inline constexpr std::string_view kBlobSignatureText = "blob signature invalid";
inline constexpr std::string_view kBlobNotDecryptableText = "blob not decryptable";
inline constexpr std::string_view kNoAccountText = "no account";
inline constexpr std::string_view kPeerPrefix = "peer: ";
inline constexpr std::string_view kConnectionClosedText = "connection closed";
inline constexpr std::string_view kClosedText = "closed";
inline constexpr std::string_view kNoPairingOfferText = "no pairing offer";
// A message whose sealed frame would be larger than the peer accepts.
inline constexpr std::string_view kDocumentTooLargeText = "document too large";

// Texts of the pairing checks and the adoption.
inline constexpr std::string_view kPairingOtherDeviceText = "pairing for another device";
inline constexpr std::string_view kPairingNotAuthenticText = "pairing request not authentic";
inline constexpr std::string_view kWrongPairingCodeText = "wrong pairing code";
inline constexpr std::string_view kPairingDeviceWithoutKeyText = "pairing device without key";
inline constexpr std::string_view kBadPairingPayloadText = "bad pairing payload";
inline constexpr std::string_view kOtherAccountDeviceText = "device belongs to another account";
inline constexpr std::string_view kAccountKeyNotPersistedText =
    "secret store did not persist the account key";
// Texts of the joining side.
inline constexpr std::string_view kBadJoinLinkText = "bad join link";
inline constexpr std::string_view kPairingAnswerNotAuthenticText = "pairing answer not authentic";

struct ProtocolError {
  using Kind = LanErrorKind;

  LanErrorKind kind = LanErrorKind::Protocol;
  std::string message;

  static ProtocolError protocol(std::string_view message) {
    return {LanErrorKind::Protocol, std::string(message)};
  }
  static ProtocolError frame_too_large() { return protocol(kFrameTooLargeText); }
  static ProtocolError unexpected_message() { return protocol(kUnexpectedMessageText); }
  static ProtocolError unexpected_peer() { return protocol(kUnexpectedPeerText); }
  // "unsupported version {v}"
  static ProtocolError unsupported_version(std::uint32_t v);
  static ProtocolError crypto_failure() { return protocol(kCryptoFailureText); }
  // "device {id} is not paired"
  static ProtocolError not_paired(std::string_view device_id);
  static ProtocolError other_account() {
    return {LanErrorKind::OtherAccount, std::string(kOtherAccountText)};
  }
  static ProtocolError bad_signature(std::string_view message) {
    return {LanErrorKind::BadSignature, std::string(message)};
  }
  static ProtocolError no_account() {
    return {LanErrorKind::NoAccount, std::string(kNoAccountText)};
  }
  static ProtocolError no_pairing_offer() {
    return {LanErrorKind::NoPairingOffer, std::string(kNoPairingOfferText)};
  }
  // What the peer's `error` message says: the kind its code names, message
  // "peer: {code}".
  static ProtocolError remote(std::string_view code);
  // The local end of the connection: the given text, "connection closed"
  // when it is empty.
  static ProtocolError closed(std::string_view text);

  const std::string& text() const { return message; }

  bool operator==(const ProtocolError&) const = default;
};

// A ProtocolError of this kind and message.
inline ProtocolError protocol_error(LanErrorKind kind, std::string_view message) {
  return {kind, std::string(message)};
}

// An engine failure as a protocol step reports it: NoAccount keeps its
// kind ("no account"); every other error is `Protocol` with the engine's
// text ("storage error: ...").
ProtocolError to_protocol_error(const engine::CoreError& e);

}  // namespace zelm::lan
