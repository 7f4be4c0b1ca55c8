/*
 * Translates error kinds to wire codes and back through one table, and builds the errors whose
 * text or kind depends on an argument. Several codes may share a kind, so a code read and written
 * again can change: "decrypt" becomes "bad_signature".
 */
#include "core/lan/lan_error.h"

namespace zelm::lan {
namespace {

struct WireCode {
  std::string_view text;
  LanErrorKind kind;
};

// Every text a receiver reads, with the kind it names. The first entry of
// each kind is the one written.
constexpr std::array<WireCode, 9> kWireCodes = {{
    {"protocol", LanErrorKind::Protocol},
    {"unknown_device", LanErrorKind::NotPaired},
    {"account", LanErrorKind::OtherAccount},
    {"other_account", LanErrorKind::OtherAccount},
    {"bad_signature", LanErrorKind::BadSignature},
    {"decrypt", LanErrorKind::BadSignature},
    {"code", LanErrorKind::PairingCode},
    {"no_offer", LanErrorKind::NoPairingOffer},
    {"no_account", LanErrorKind::NoAccount},
}};

}  // namespace

// The kind is used as an index, so the names must stay in the order of the enum.
std::string_view lan_error_kind_name(LanErrorKind kind) {
  return kLanErrorKindNames[static_cast<std::size_t>(kind)];
}

std::string_view wire_code(LanErrorKind kind) {
  // Closed has no row of its own and borrows the first one, which therefore has to stay
  // "protocol".
  if (kind == LanErrorKind::Closed) return kWireCodes[0].text;
  for (const WireCode& c : kWireCodes) {
    if (c.kind == kind) return c.text;
  }
  return kWireCodes[0].text;
}

LanErrorKind kind_from_wire_code(std::string_view code) {
  for (const WireCode& c : kWireCodes) {
    if (c.text == code) return c.kind;
  }
  return LanErrorKind::Protocol;
}

ProtocolError ProtocolError::unsupported_version(std::uint32_t v) {
  return protocol(std::string(kUnsupportedVersionPrefix) + std::to_string(v));
}

ProtocolError ProtocolError::not_paired(std::string_view device_id) {
  std::string m(kDevicePrefix);
  m += device_id;
  m += kNotPairedSuffix;
  return {LanErrorKind::NotPaired, std::move(m)};
}

// An unknown code still appears in the message: "foo" gives kind Protocol and "peer: foo".
ProtocolError ProtocolError::remote(std::string_view code) {
  std::string m(kPeerPrefix);
  m += code;
  return {kind_from_wire_code(code), std::move(m)};
}

ProtocolError ProtocolError::closed(std::string_view text) {
  return {LanErrorKind::Closed, std::string(text.empty() ? kConnectionClosedText : text)};
}

// Apart from NoAccount, the engine's kind is lost here and only its text remains.
ProtocolError to_protocol_error(const engine::CoreError& e) {
  if (e.kind == engine::CoreError::Kind::NoAccount) return ProtocolError::no_account();
  return ProtocolError::protocol(e.text());
}

}  // namespace zelm::lan
