#include "core/engine/leave.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "core/crypto/bytes.h"
#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/peers_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/engine/lookups.h"
#include "core/engine/saturate.h"
#include "core/engine/secret_store.h"
#include "core/store/store.h"

namespace zelm::engine {
namespace {

CoreError storage(const store::StorageError& e) { return docs::storage_error_to_core(e); }

// The documents of a device without an account, as leaving writes them.
struct ResetDocs {
  docs::ConfigDoc config;
  docs::StateDoc state;
  docs::EventsDoc events;
  docs::LocalDoc local;
  docs::PeersDoc peers;
};

ResetDocs reset_docs(const Core& core, const docs::DocSet& docs, std::int64_t now) {
  ResetDocs out;
  const std::string& me = core.device_id();

  out.config.version = sat_inc(docs.config.version);
  docs::DeviceRec own;
  if (const docs::DeviceRec* live = find_device(docs.config.devices, me)) {
    own = *live;
  } else {
    own.id = me;
    own.name = core.device_name();
    own.platform = std::string(docs::platform_name(core.platform()));
  }
  own.updated_at = now;
  out.config.devices.push_back(std::move(own));

  out.state.version = sat_inc(docs.state.version);
  out.local.device_id = me;
  return out;
}

// Empties the stored account key and tells whether the store kept it empty.
bool erase_account_key(Core& core) {
  core.secrets().put(kAccountKeySecret, std::span<const std::uint8_t>{});
  auto back = core.secrets().get(kAccountKeySecret);
  const bool erased = !back || back->empty();
  if (back) crypto::wipe(std::span<std::uint8_t>(*back));
  return erased;
}

// Drops the removed device's entry from peers.json, when there is one.
// Bookkeeping only: a failure here changes nothing that matters.
void forget_peer(const Core& core, std::string_view device_id) {
  const store::Path& dir = core.storage_dir();
  auto lock = store::lock_store(dir);
  if (!lock) return;
  auto peers = docs::load_peers_doc(dir);
  if (!peers || !peers->has_value()) return;
  if ((*peers)->peers.erase(std::string(device_id)) == 0) return;
  (void)docs::save_peers_doc(dir, **peers);
}

}  // namespace

std::map<std::string, std::int64_t> active_profile_set(const Core& core,
                                                       const docs::DocSet& docs,
                                                       std::int64_t now) {
  std::map<std::string, std::int64_t> out;
  for (const auto& [profile_id, st] : docs.state.profiles) {
    if (!st.active) continue;
    if (auto entry = active_profile_entry(docs.config, core, now, profile_id, st.changed_at)) {
      out.insert(std::move(*entry));
    }
  }
  return out;
}

Result<void, CoreError> forget_account(Core& core) {
  const store::Path& dir = core.storage_dir();
  {
    auto lock = store::lock_store(dir);
    if (!lock) return Err(storage(lock.error()));
    // The lock is held from the check through the last write, so the other
    // process cannot start a block in between; it goes with `lock`.
    auto loaded = load_docs(core);
    if (!loaded) return Err(std::move(loaded).error());
    const std::int64_t now = loaded->now_min;
    if (!active_profile_set(core, *loaded, now).empty()) return Err(CoreError::locked());

    const ResetDocs reset = reset_docs(core, *loaded, now);
    if (auto r = docs::save_config_doc(dir, reset.config); !r) return Err(storage(r.error()));
    if (auto r = docs::save_state_doc(dir, reset.state); !r) return Err(storage(r.error()));
    if (auto r = docs::save_events_doc(dir, reset.events); !r) return Err(storage(r.error()));
    if (auto r = docs::save_local_doc(dir, reset.local); !r) return Err(storage(r.error()));
    if (auto r = docs::save_peers_doc(dir, reset.peers); !r) return Err(storage(r.error()));
  }

  const bool erased = erase_account_key(core);
  // The documents no longer name an account, so the cached keys go whether
  // or not the store let go of the key.
  set_account_keys(core, std::nullopt);
  core.pending_offer().release();
  notify_change(core);
  if (!erased) return Err(CoreError::storage(std::string(kAccountKeyNotErasedText)));
  return {};
}

Result<void, CoreError> mark_device_removed(Core& core, std::string_view device_id) {
  const std::string& me = core.device_id();
  if (device_id == me) return Err(CoreError::invalid(std::string(kCannotRemoveSelfText)));

  auto removed = transact(core, [&](docs::DocSet& docs) -> Result<void, CoreError> {
    auto& devices = docs.config.devices;
    if (find_device(devices, device_id) == nullptr) return Err(CoreError::not_found());
    const std::int64_t now = docs.now_min;
    for (const auto& p : docs.config.profiles) {
      if (!p.deleted && profile_targets_device(p, device_id) &&
          within_max_duration(docs, p.id, now)) {
        return Err(CoreError::locked());
      }
    }

    for (auto& p : docs.config.profiles) {
      if (p.deleted) continue;
      const auto before = p.device_ids.size();
      std::erase(p.device_ids, device_id);
      const bool listed = p.device_ids.size() != before;
      const bool had_entry = p.per_device.erase(std::string(device_id)) > 0;
      if (!listed && !had_entry) continue;
      if (p.device_ids.empty()) p.device_ids.push_back(me);
      p.updated_at = stamp_after(p.updated_at, now);
    }
    // Every record with the id: the list may hold a deleted copy before the
    // live one, and marking only the first would leave the device in. All
    // of them get one time, above every copy of the id.
    const std::int64_t marked_at = stamp_above_all(devices, device_id, now);
    for (auto& d : devices) {
      if (d.id != device_id) continue;
      d.deleted = true;
      d.sign_pub.reset();
      d.updated_at = marked_at;
    }
    return {};
  });
  if (!removed) return removed;

  forget_peer(core, device_id);
  return {};
}

}  // namespace zelm::engine
