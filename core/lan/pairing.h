// Pairing: the device that scanned this PC's join link brings the PC into
// its account.
//
// The joining device (in practice a phone) connects to the PC's LAN server
// and sends `pair` in place of a `hello`: its device id, the PC's id, a
// fresh X25519 public key and a PairPayload (account id, account key, the
// offer's code, its configuration and state) sealed under the pairing key.
// The pairing key comes from HKDF-SHA256 over the X25519 secret shared
// between the joining key and the offer's key, bound to the code, both
// device ids and both public keys; only a device that saw the join link can
// seal a request that opens. The PC checks the request against its open
// offer, takes over the account (adopt_pairing) and answers with `pair_ok`,
// sealed under the same key, carrying its own id and signing key.
//
// A request that does not open or carries another code counts as a failed
// attempt of the offer; after five the offer is used up. The offer's mutex
// is held from the first check through the adoption, so two requests on
// two connections are handled one after the other.
//
// The offer is consumed only once `pair_ok` has been written to the peer:
// until then it stays in the slot marked in use (no other request can use
// it), and the driver of the connection either commits the pairing after
// the write or gives the offer back when the write failed, its attempts
// unchanged, so that the phone's retry can succeed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/bytes.h"
#include "core/crypto/random.h"
#include "core/docs/config_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/error.h"
#include "core/lan/lan_error.h"
#include "core/lan/messages.h"
#include "core/lan/session.h"
#include "platform/result.h"

namespace zelm::engine {
class Core;
}

namespace zelm::lan {

// Whether the text is a UUID in one of the forms other devices write:
// 32 hexadecimal digits, the hyphenated 36-character form, that form in
// braces, or that form after "urn:uuid:" (digits of either case).
bool is_uuid_text(std::string_view text);

// The pairing key: HKDF-SHA256 with the pairing label as salt, the X25519
// shared secret as input and as info the six fields
//   pairing label | code | joining id | offering id | b64(joining key) | b64(offer key)
// joined by "|".
crypto::Key32 pairing_key(std::span<const std::uint8_t, 32> shared_secret,
                          std::string_view code, std::string_view joining_device_id,
                          std::string_view offering_device_id,
                          std::span<const std::uint8_t, 32> joining_public,
                          std::span<const std::uint8_t, 32> offer_public);

// Same length and same bytes, every byte compared.
bool code_matches(std::string_view a, std::string_view b);

// Takes over the account of an accepted pairing: checks the key (32 bytes)
// and the account id (a UUID; else Invalid "bad pairing payload"), refuses
// a device of another account (Invalid "device belongs to another account";
// the same account passes, so a device can be paired again), stores the
// key and reads it back (Storage "secret store did not persist the account
// key"), caches the derived keys, records the account id (join_account),
// merges the received configuration and state (apply_remote_docs) and, on a
// platform that accepts LAN connections, puts this device into the
// account's profiles (adopt_remote_state). Each step is its own
// transaction; what an earlier step wrote stays when a later one fails.
Result<void, engine::CoreError> adopt_pairing(engine::Core& core, std::string_view account_id,
                                              crypto::ByteView account_key,
                                              const docs::ConfigDoc& config,
                                              const docs::StateDoc& state);

// Stores the account key in the secret store and reads it back (Storage
// "secret store did not persist the account key" when it does not come back
// unchanged), then caches the keys derived from it. KeyLength (as Crypto)
// for a key that is not 32 bytes.
Result<void, engine::CoreError> store_account_key(engine::Core& core,
                                                  crypto::ByteView account_key);

// One transaction that sets local.json's account id.
Result<void, engine::CoreError> join_account(engine::Core& core, std::string_view account_id);

// One transaction that adds this device to every live profile that is not
// blocking right now (a running block is left as it is, so joining never
// locks the PC in the middle of a block), each changed profile stamped
// above its previous change; a block that this makes hold on this device
// is logged as block_start.
Result<void, engine::CoreError> adopt_remote_state(engine::Core& core);

// --- The offering side ---------------------------------------------------------

// A responder's handling of `pair` received in place of a hello. Checks, in
// this order, under the offer's mutex: the version; an open offer (one that
// expired or is used up is removed: NoPairingOffer "no pairing offer"; one
// in use by a pairing that is being answered is refused the same way and
// stays); the target is this device and the joining id a UUID
// (NoPairingOffer "pairing for another device"); the keys and the sealed
// payload are base64; the payload opens under the pairing key (else the
// offer's attempts grow by one: PairingCode "pairing request not
// authentic") and reads; its code is the offer's (else attempts + 1:
// PairingCode "wrong pairing code"); its configuration holds the joining
// device with a signing key ("pairing device without key"); then the
// account is adopted (an Invalid adoption answers OtherAccount "other
// account"). On success appends the sealed `pair_ok` frame to `out`, leaves
// the offer in use and gives the joining device's id: the driver must call
// commit_pairing once the bytes are written, or release_pairing when the
// write failed. `random` draws the answer's nonce.
Result<std::string, ProtocolError> respond_pair(engine::Core& core, const Pair& request,
                                                std::string& out,
                                                crypto::RandomSource& random =
                                                    crypto::system_random());

// The answer of an accepted pairing was written: the offer is consumed.
void commit_pairing(engine::Core& core);
// Writing the answer failed: the offer is open again, its attempts as they
// were, so that the joining device can try again.
void release_pairing(engine::Core& core);

// respond_pair as the responder sessions of this device take it
// (new_responder_session).
PairResponder pairing_responder(crypto::RandomSource& random = crypto::system_random());

// The driver's step after it wrote the bytes of a session output, or failed
// to (`write_error`, the error's text, may be empty): for an outcome
// Paired, a successful write consumes the offer, records the success in the
// peer's record (the session itself records none for a pairing) and the
// outcome stands; a failed one gives the offer back (commit_pairing,
// release_pairing), records the failure in the peer's record and turns the
// outcome into Failed {the peer, Closed, the text or "connection closed"}.
// Every other outcome is given back as it is.
SessionOutcome settle_pairing(engine::Core& core, SessionOutcome outcome,
                              std::optional<std::string_view> write_error);

// --- The joining side -----------------------------------------------------------
//
// What a device that scanned a join link does. No session of this program
// plays this part towards another device; tests and the LAN harness use it.

// The values of a join link. `sign_pub` and `offer_key` are base64 of 32
// bytes, `code` six digits, `name` percent-decoded.
struct JoinLink {
  std::string device_id;
  std::string sign_pub;
  std::string offer_key;
  std::string code;
  std::string name;
  std::string platform;
  bool operator==(const JoinLink&) const = default;
};

// Reads "zelm-join:1?" and its query: the keys d, p, x and c are required,
// n and o may be missing or empty, none may appear twice, no other key is
// allowed; Protocol "bad join link" otherwise.
Result<JoinLink, ProtocolError> read_join_link(std::string_view text);

// A request built for one join link, with what checking its answer needs.
struct JoinRequest {
  Pair message;
  crypto::Key32 key;             // the pairing key
  JoinLink link;
  docs::DeviceRec offering_device;  // the record this device adds for the PC
};

// Builds `pair` for the link: this device must belong to an account
// (NoAccount "no account"); its record gets its signing key; the payload
// carries the account id and key, the link's code, this device's
// configuration merged with a record of the offering device (the link's
// name, or its platform when the name is empty) and its state, sealed under
// a pairing key agreed with a fresh ephemeral key from `random`.
Result<JoinRequest, ProtocolError> build_join_request(engine::Core& core, const JoinLink& link,
                                                      crypto::RandomSource& random =
                                                          crypto::system_random());

// Takes the offering device's answer: a `pair_ok` that opens under the
// pairing key and names the link's device and signing key (else
// BadSignature "pairing answer not authentic") stores the offering
// device's record and gives its id; `pair_err` or `error` gives the kind
// its code names; anything else is "unexpected message".
Result<std::string, ProtocolError> take_join_answer(engine::Core& core,
                                                    const JoinRequest& request,
                                                    const Plain& answer);

}  // namespace zelm::lan
