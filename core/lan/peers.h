// Changing one peer's bookkeeping in peers.json.
//
// Every writer of peers.json (the session's acknowledgements, failures and
// successes, the failures recorded outside a session) goes through
// update_peer_rec: it holds the store lock for the whole read-modify-write,
// so results recorded by parallel sessions and by the other process never
// overwrite each other, and it writes the file only when the record changed,
// so a repeated result costs no write.
//
// The change runs under the store lock; it must only edit the record it is
// given (no other lock, no engine call).
#pragma once

#include <functional>
#include <string_view>

#include "core/docs/peers_doc.h"
#include "core/engine/error.h"
#include "platform/result.h"

namespace zelm::engine {
class Core;
}

namespace zelm::lan {

using PeerChange = std::function<void(docs::PeerRec&)>;

// Under the store lock: reads peers.json (a missing file is an empty
// document), hands the device's record to `change` (an empty one when the
// device has none) and writes the file only when the record differs from
// the one read: a change that leaves a missing record empty writes nothing.
// Gives whether the file was written, or Storage when the lock, the read
// (an unreadable or corrupt file, which is then left as it is) or the write
// failed.
Result<bool, engine::CoreError> update_peer_rec(const engine::Core& core,
                                                std::string_view device_id,
                                                const PeerChange& change);

// A session with the device ended well: `last_ok_at` and `last_attempt_at`
// become the clock's now and `last_error` goes. Storage failures are
// ignored (the outcome stands without its record).
void record_peer_success(const engine::Core& core, std::string_view device_id);

}  // namespace zelm::lan
