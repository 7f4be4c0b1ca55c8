#include "core/lan/peers.h"

#include <string>

#include "core/engine/doc_load.h"
#include "core/engine/core.h"
#include "core/store/store.h"

namespace zelm::lan {

Result<bool, engine::CoreError> update_peer_rec(const engine::Core& core,
                                                std::string_view device_id,
                                                const PeerChange& change) {
  const store::Path& dir = core.storage_dir();
  auto lock = store::lock_store(dir);
  if (!lock) return Err(engine::storage_error_to_core(lock.error()));
  // The lock goes with `lock` on every path below.

  auto loaded = docs::load_peers_doc(dir);
  if (!loaded) return Err(engine::storage_error_to_core(loaded.error()));
  docs::PeersDoc peers = loaded->has_value() ? std::move(**loaded) : docs::PeersDoc{};

  docs::PeerRec& rec = peers.peers[std::string(device_id)];
  const docs::PeerRec before = rec;  // empty for a device without a record
  change(rec);
  if (rec == before) return false;

  if (auto saved = docs::save_peers_doc(dir, peers); !saved) {
    return Err(engine::storage_error_to_core(saved.error()));
  }
  store::unlock_store(*lock);
  return true;
}

void record_peer_success(const engine::Core& core, std::string_view device_id) {
  const std::int64_t now = core.clock().now();
  (void)update_peer_rec(core, device_id, [&](docs::PeerRec& rec) {
    rec.last_ok_at = now;
    rec.last_attempt_at = now;
    rec.last_error.reset();
  });
}

}  // namespace zelm::lan
