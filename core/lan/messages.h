// The LAN messages and the two sealed pairing payloads, in their JSON form.
//
// Before the session keys exist a frame carries one `Plain` message as
// compact JSON; afterwards one `Msg`, sealed (session_crypto.h). Both are
// tagged unions: one JSON object whose member "t" holds the variant's tag
// and whose other members are the variant's fields, written in the order
// of the record tables below ("t" first).
//
// Reading is the first thing a hostile peer reaches, so it is strict and
// bounded. One JSON value with white space around it only; an object (the
// tag may stand anywhere, a second "t" is refused, members the variant does
// not have are skipped, a field given twice is refused) or an array whose
// first element is the tag and whose further elements are the fields by
// position. Messages nest at most kMessageMaxDepth levels. The reader never
// builds a tree of the input: it finds the tag in one pass that only skips,
// then reads the variant's record from the bytes, so what it allocates is
// what the fields hold.
//
// A message that does not read is "not readable" (decode_plain and
// decode_msg give nothing; the session reports "unexpected message"). The
// read_* forms keep the JSON reader's error for the lan_check tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/state_doc.h"
#include "core/json/error.h"
#include "core/json/record.h"
#include "platform/result.h"

namespace zelm::lan {

inline constexpr std::size_t kMessageMaxDepth = 128;
inline constexpr std::uint32_t kProtocolVersion = 1;

// --- Plain -----------------------------------------------------------------

struct Hello {
  std::uint32_t v = kProtocolVersion;
  std::string d;  // the sender's device id
  std::string n;  // its 32-byte session nonce, base64
  std::string e;  // its ephemeral X25519 public key, base64
  std::optional<std::string> a;  // account tag: only the initiator writes it
  std::optional<std::string> s;  // signature: only the responder writes it
  bool operator==(const Hello&) const = default;
};

struct Auth {
  std::string s;  // the initiator's signature, base64
  bool operator==(const Auth&) const = default;
};

struct Pair {
  std::uint32_t v = kProtocolVersion;
  std::string d;   // the joining device's id
  std::string to;  // the device whose offer is answered
  std::string e;   // the joining device's ephemeral X25519 public key, base64
  std::string c;   // the sealed PairPayload, base64
  bool operator==(const Pair&) const = default;
};

struct PairOk {
  std::string c;  // the sealed PairOkPayload, base64
  bool operator==(const PairOk&) const = default;
};

struct PairErr {
  std::string code;  // a wire code
  bool operator==(const PairErr&) const = default;
};

// `error` of both families.
struct Error {
  std::string code;  // a wire code
  bool operator==(const Error&) const = default;
};

using Plain = std::variant<Hello, Auth, Pair, PairOk, PairErr, Error>;

// --- Msg -------------------------------------------------------------------

struct Blob {
  std::string kind;  // "config" or "state"
  std::uint64_t version = 0;
  std::string data;  // the sealed document, base64
  std::string sig;   // the sender's signature over the blob, base64
  bool operator==(const Blob&) const = default;
};

struct Ack {
  std::string kind;
  std::uint64_t version = 0;  // the sender's own copy's version
  std::string digest;         // its digest, 32 lower-case hex digits
  bool operator==(const Ack&) const = default;
};

struct Events {
  std::vector<docs::Event> items;
  bool operator==(const Events&) const = default;
};

// `done` and `bye` are the tag alone.
struct Done {
  bool operator==(const Done&) const = default;
};

struct Bye {
  bool operator==(const Bye&) const = default;
};

using Msg = std::variant<Blob, Ack, Events, Done, Bye, Error>;

// --- Pairing payloads --------------------------------------------------------

struct PairPayload {
  std::string account_id;
  std::string account_key;  // 32 bytes, base64
  std::string code;         // the six-digit code of the offer answered
  docs::ConfigDoc config;
  docs::StateDoc state;
  bool operator==(const PairPayload&) const = default;
};

struct PairOkPayload {
  std::string device_id;
  std::string sign_pub;  // 32 bytes, base64
  bool operator==(const PairOkPayload&) const = default;
};

// --- Writing -----------------------------------------------------------------

// The compact JSON of a message or payload.
std::string plain_json(const Plain& m);
std::string msg_json(const Msg& m);
std::string encode_pair_payload(const PairPayload& p);
std::string pair_ok_payload(const PairOkPayload& p);

// Appends one frame holding the message's compact JSON.
void encode_plain_frame(std::string& out, const Plain& m);

// --- Reading -----------------------------------------------------------------

std::optional<Plain> decode_plain(std::string_view payload);
std::optional<Msg> decode_msg(std::string_view payload);
std::optional<PairPayload> decode_pair_payload(std::string_view bytes);
std::optional<PairOkPayload> decode_pair_ok_payload(std::string_view bytes);

// The same with the reader's error.
Result<Plain, json::JsonError> read_plain(std::string_view payload);
Result<Msg, json::JsonError> read_msg(std::string_view payload);

// The lan_check line for `bytes` read as `type` (a family, "Plain" or
// "Msg", or a payload, "PairPayload" or "PairOkPayload"): "ok " and the
// compact form written back, or "error " and the reader's error text;
// std::nullopt for an unknown type.
std::optional<std::string> check_message(std::string_view type, std::string_view bytes);
std::vector<std::string_view> checkable_message_types();

// The tag of a message ("hello", "blob", ...).
std::string_view plain_tag(const Plain& m);
std::string_view msg_tag(const Msg& m);

}  // namespace zelm::lan

namespace zelm::json {

template <>
struct Record<lan::Hello> {
  using R = lan::Hello;
  static constexpr std::string_view name = "Hello";
  static constexpr auto fields = std::tuple{
      field("v", &R::v, Mode::required),           field("d", &R::d, Mode::required),
      field("n", &R::n, Mode::required),           field("e", &R::e, Mode::required),
      field("a", &R::a, Mode::omit_absent),        field("s", &R::s, Mode::omit_absent),
  };
};

template <>
struct Record<lan::Auth> {
  using R = lan::Auth;
  static constexpr std::string_view name = "Auth";
  static constexpr auto fields = std::tuple{field("s", &R::s, Mode::required)};
};

template <>
struct Record<lan::Pair> {
  using R = lan::Pair;
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = std::tuple{
      field("v", &R::v, Mode::required),   field("d", &R::d, Mode::required),
      field("to", &R::to, Mode::required), field("e", &R::e, Mode::required),
      field("c", &R::c, Mode::required),
  };
};

template <>
struct Record<lan::PairOk> {
  using R = lan::PairOk;
  static constexpr std::string_view name = "PairOk";
  static constexpr auto fields = std::tuple{field("c", &R::c, Mode::required)};
};

template <>
struct Record<lan::PairErr> {
  using R = lan::PairErr;
  static constexpr std::string_view name = "PairErr";
  static constexpr auto fields = std::tuple{field("code", &R::code, Mode::required)};
};

template <>
struct Record<lan::Error> {
  using R = lan::Error;
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::tuple{field("code", &R::code, Mode::required)};
};

template <>
struct Record<lan::Blob> {
  using R = lan::Blob;
  static constexpr std::string_view name = "Blob";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind, Mode::required), field("version", &R::version, Mode::required),
      field("data", &R::data, Mode::required), field("sig", &R::sig, Mode::required),
  };
};

template <>
struct Record<lan::Ack> {
  using R = lan::Ack;
  static constexpr std::string_view name = "Ack";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind, Mode::required),
      field("version", &R::version, Mode::required),
      field("digest", &R::digest, Mode::required),
  };
};

template <>
struct Record<lan::Events> {
  using R = lan::Events;
  static constexpr std::string_view name = "Events";
  static constexpr auto fields = std::tuple{field("items", &R::items, Mode::required)};
};

template <>
struct Record<lan::PairPayload> {
  using R = lan::PairPayload;
  static constexpr std::string_view name = "PairPayload";
  static constexpr auto fields = std::tuple{
      field("account_id", &R::account_id, Mode::required),
      field("account_key", &R::account_key, Mode::required),
      field("code", &R::code, Mode::required),
      field("config", &R::config, Mode::required),
      field("state", &R::state, Mode::required),
  };
};

template <>
struct Record<lan::PairOkPayload> {
  using R = lan::PairOkPayload;
  static constexpr std::string_view name = "PairOkPayload";
  static constexpr auto fields = std::tuple{
      field("device_id", &R::device_id, Mode::required),
      field("sign_pub", &R::sign_pub, Mode::required),
  };
};

}  // namespace zelm::json
