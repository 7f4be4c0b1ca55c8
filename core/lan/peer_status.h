// What this PC knows about the other devices of its account, and the log
// form of a session's outcome.
//
// peer_status_list tells for every other live device whether it accepts
// LAN connections and whether it has acknowledged this PC's current
// configuration and state (the digests in its peers.json record equal the
// current ones); the sync pass, service discovery and the desktop app's
// device list use it. record_peer_result writes a failure that happened
// outside a session (the peer was not found on the network) into the
// peer's record. fmt_session_outcome writes an outcome for the log, with
// every text quoted and every control character escaped, so that a peer's
// text can never break or forge a log line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/profiles.h"
#include "core/lan/session.h"

namespace zelm::engine {
class Core;
}

namespace zelm::lan {

using engine::PeerStatus;

// The error recorded when the caller gives none.
inline constexpr std::string_view kUnreachableText = "unreachable";

// One entry per live device of the configuration other than this one, in
// stored order (a device listed twice is listed twice). Never fails: an
// unreadable document set gives an empty list, an unreadable peers.json
// makes every device look never synced. Takes no lock.
std::vector<PeerStatus> peer_status_list(const engine::Core& core);

// Under the store lock: the device's record gets `last_attempt_at` now and
// `last_error` the text ("unreachable" when it is empty); its digests and
// `last_ok_at` stay. Written only when the record changed (a new record
// always is). Store failures are dropped: the status stays as it was.
void record_peer_result(const engine::Core& core, std::string_view device_id,
                        std::string_view error_text);

// The text in double quotes, with backslash escapes: \" and \\, \n \r \t
// and \0, every other control character (U+0000..U+001F, U+007F,
// U+0080..U+009F) as \u{..} with its hexadecimal value, and every byte
// that is not part of well-formed UTF-8 as \x.. .
std::string quote_text(std::string_view text);

// The log form of an outcome:
//   Synced { peer_device_id: "…", changed: true }
//   Paired { peer_device_id: "…" }
//   Failed { peer_device_id: Some("…") or None, reason: BadSignature, detail: "…" }
// with every text written by quote_text.
std::string fmt_session_outcome(const SessionOutcome& outcome);

}  // namespace zelm::lan
